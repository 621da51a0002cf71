// The workspace tab's top bar: back, breadcrumb, the project files search
// and the button that opens the context panel.
import { Fragment } from 'react';
import { useI18n } from '../../ui/src/i18n';
import { IconButton, TextField } from '../kit';
import { breadcrumb, type View } from './views';

export interface TopBarProps {
  view: View;
  depth: number;
  ctxOpen: boolean;
  filter: string;
  onFilter: (text: string) => void;
  onBack: () => void;
  onShowContext: () => void;
}

export function TopBar({ view, depth, ctxOpen, filter, onFilter, onBack, onShowContext }: TopBarProps) {
  const { t } = useI18n();
  const parts = ['Quorvance', ...breadcrumb(view).map((c) => ('key' in c ? t(c.key) : c.text))];
  return (
    <header className="qvx-topbar">
      {depth > 0 ? (
        <IconButton label={t('nav.back')} onClick={onBack} testId="back">
          ←
        </IconButton>
      ) : null}
      <div className="qvx-crumbs" data-testid="breadcrumb">
        {parts.map((p, i) => (
          <Fragment key={i}>
            {i > 0 ? <span className="qvx-crumb-sep">/</span> : null}
            {i === parts.length - 1 ? <b>{p}</b> : <span>{p}</span>}
          </Fragment>
        ))}
      </div>
      <div className="qvx-grow" />
      {view.kind === 'project' && view.section === 'files' ? (
        <TextField
          placeholder={t('nav.search')}
          aria-label={t('nav.search')}
          value={filter}
          onChange={(e) => onFilter(e.currentTarget.value)}
          size="xs"
          w={200}
        />
      ) : null}
      {!ctxOpen ? (
        <IconButton label={t('nav.showContext')} onClick={onShowContext} testId="show-context">
          ⟨
        </IconButton>
      ) : null}
    </header>
  );
}
