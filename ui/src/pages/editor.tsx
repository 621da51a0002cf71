// The card editor page, shown in the main window's `editor` view.
import { EditorPage } from '../editor/EditorPage';
import '@mantine/core/styles.css';
import { startPage } from '../page';

void startPage(() => <EditorPage />);
