// The sync-settings window's page (index.html), shown by the tray's settings window.
import '@mantine/core/styles.css';
import { startPage } from '../page';
import { SyncSettings } from '../sync-settings/SyncSettings';

void startPage(() => <SyncSettings />);
