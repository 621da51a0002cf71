// The dashboard page's entry point.
import { startPage } from '../ui/src/page';
import { App } from './App';

void startPage(() => <App />);
