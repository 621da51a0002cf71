// Today's week: the seven days from today with a bar per deadline, and the
// one deadline further ahead.
import { Text, Tooltip, UnstyledButton } from '@mantine/core';
import { useI18n } from '../../../ui/src/i18n';
import type { DailyOverview, DayItem } from '../../api/records';
import { shortDate, weekDays, weekMarkers } from './model';

export interface TodayWeekProps {
  overview: Pick<DailyOverview, 'today' | 'week' | 'beyond'>;
  onOpen: (item: DayItem) => void;
}

export function TodayWeek({ overview: o, onOpen }: TodayWeekProps) {
  const { t, locale } = useI18n();
  const days = weekDays(o.today, locale);
  const markers = weekMarkers(o.week);
  return (
    <section data-testid="today-week">
      <Text size="xs" c="dimmed" mb={4}>
        {`${t('today.fig')} · ${t('today.week')} · ${days.length ? `${shortDate(days[0].date, locale)} – ${shortDate(days[6].date, locale)}` : ''}`}
        {o.beyond?.date ? t('today.beyond', { date: shortDate(o.beyond.date, locale) }) : ''}
      </Text>
      {o.week.length === 0 && !o.beyond ? (
        <Text size="sm" c="dimmed" data-testid="today-no-deadlines">{t('today.noDeadlines')}</Text>
      ) : (
        <div className="qvx-week">
          <div className="qvx-week-days">
            {days.map((d) => (
              <span key={d.date} className={`qvx-week-day${d.weekend ? ' is-weekend' : ''}${d.today ? ' is-today' : ''}`}>{d.label}</span>
            ))}
          </div>
          {markers.map((m) => (
            <div key={m.item.key} className="qvx-week-row">
              <Tooltip label={`${m.item.date ?? ''} · ${m.item.title} · ${m.item.project}`}>
                <UnstyledButton
                  className={`qvx-week-bar${m.item.overdue ? ' is-overdue' : ''}`}
                  style={m.fromStart ? { gridColumn: `1 / ${m.col + 2}`, textAlign: 'right' } : { gridColumn: `${m.col + 1} / 8` }}
                  onClick={() => onOpen(m.item)}
                  data-testid="today-week-item"
                  data-col={m.col}
                  data-from-start={m.fromStart ? '1' : '0'}
                >
                  {m.item.title}
                </UnstyledButton>
              </Tooltip>
            </div>
          ))}
          {o.beyond ? (
            <Tooltip label={t('today.beyondTitle', { title: o.beyond.title, project: o.beyond.project })}>
              <UnstyledButton className="qvx-week-beyond" onClick={() => onOpen(o.beyond!)} data-testid="today-beyond">
                {`${o.beyond.date ? shortDate(o.beyond.date, locale) : ''} ${o.beyond.title}`}
              </UnstyledButton>
            </Tooltip>
          ) : null}
        </div>
      )}
    </section>
  );
}
