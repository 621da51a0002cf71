// The sync-settings window's page. For now a shell.
import { PageShell } from './shell';
import { startPage } from '../page';

void startPage(() => <PageShell titleKey="tray.windowSettings" />);
