// Panels of the team projects and of session curation that the Project
// screen hosts. Each stays empty until its subsystem fills it; the screen
// decides when a panel shows and what it is given.
import type { ComponentType } from 'react';
import { BootstrapPanel } from '../curation/BootstrapPanel';
import { DecisionComposer } from '../decisions/Composer';
import { ProjectDecisions } from '../decisions/ProjectDecisions';
import { LeadLine } from './LeadLine';
import { SharingStrip } from './SharingStrip';
import type { SharingMode } from './model';
import type { Identity, ProjectMeta } from '../../api/records';

// The whole sharing strip (people chip, state, sharing actions). Without
// it the header shows the state badge alone.
export interface SharingStripProps {
  folder: string;
  meta: ProjectMeta;
  mode: SharingMode;
  owner: boolean;
  identity: Identity | null;
  // The selected team: the settings' choice, else the identity's team.
  team: number | null;
  // Reads the project and the settings again (a flow may change both).
  reload: () => Promise<void>;
}

export interface LeadLineProps {
  cloudId: number;
  userId: number | string;
}

export interface DecisionDialogProps {
  cloudId: number;
  title: string;
  userId: number | string;
  opened: boolean;
  onClose: () => void;
}

export interface DecisionFeedProps {
  cloudId: number;
  refreshToken: number;
}

// The first curation from past sessions; `large` is the full form for a
// project that is still empty.
export interface FirstCurationProps {
  folder: string;
  project: string;
  large: boolean;
  onOpenInbox?: () => void;
}

export const PROJECT_SLOTS: {
  sharingStrip: ComponentType<SharingStripProps> | null;
  leadLine: ComponentType<LeadLineProps> | null;
  decisionDialog: ComponentType<DecisionDialogProps> | null;
  decisionFeed: ComponentType<DecisionFeedProps> | null;
  firstCuration: ComponentType<FirstCurationProps> | null;
} = {
  sharingStrip: SharingStrip,
  leadLine: LeadLine,
  decisionDialog: DecisionComposer,
  decisionFeed: ProjectDecisions,
  firstCuration: BootstrapPanel,
};
