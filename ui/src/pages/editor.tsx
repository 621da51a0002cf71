// The card editor page (the knowledge collections' editor window). For now
// a shell that proves the page loads its language and reaches the back end.
import { PageShell } from './shell';
import { startPage } from '../page';

void startPage(() => <PageShell titleKey="editor.pickFile" />);
