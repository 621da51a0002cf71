// The dashboard page's entry point.
import './styles';
import { startPage } from '../ui/src/page';
import { App } from './App';

// The first screen's texts; the other screens bring theirs (kit/deferred).
void startPage(() => <App />, { texts: ['first'] });
