// The assistant column of the card editor. A placeholder until the panel is
// built: the editor mounts it with the open file and its operations.
import type { AssistantPanelProps } from '../types';

export function AssistantPanel(_props: AssistantPanelProps) {
  return null;
}
