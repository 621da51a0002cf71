// Compiled in, loaded by no window yet.
import { PageShell } from './shell';
import '@mantine/core/styles.css';
import { startPage } from '../page';

void startPage(() => <PageShell titleKey="sidebar.home" />);
