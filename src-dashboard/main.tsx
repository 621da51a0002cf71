// The dashboard page's entry point.
import './styles';
import { startPage } from '../ui/src/page';
import { App } from './App';

void startPage(() => <App />);
