import { afterEach, describe, expect, it } from 'vitest';
import { setActiveTranslator } from '../../../ui/src/i18n';
import { useLocale } from '../../../ui/src/testing';
import { item } from './fixtures';
import { askItem } from './model';
import { acceptPick, describe as describeItem, genitive, pickRequest, pickSentence } from './pick';

afterEach(() => setActiveTranslator(null));

describe('genitive of a first name', () => {
  it.each([
    ['Jolka', 'Jolki'],
    ['Kasia', 'Kasi'],
    ['Maria', 'Marii'],
    ['Maja', 'Mai'],
    ['Ola', 'Oli'],
    ['Anna', 'Anny'],
    ['Marek', 'Marka'],
    ['Paweł', 'Pawła'],
    ['Jan', 'Jana'],
    ['Ignacy', null],
    ['Wiesiek', null],
    ['Piotr', 'Piotra'],
    ['Olga', 'Olgi'],
    ['Łucja', 'Łucji'],
    [' Anna ', 'Anny'],
    ['Al', null],
    ['anna', null],
    ['Anna-Maria', null],
    ['ANNA', null],
  ])('%s → %s', (name, want) => {
    expect(genitive(name)).toBe(want);
  });
});

describe('descriptions and answers', () => {
  const when = () => 'dziś';

  it.each([
    [item('decision-to-me:1', { kind: 'review', project: 'Gra', title: 'ignored' }), 'prośba o decyzję · Gra · dziś'],
    [item('pm-report:1', { project: ' Gra ', day_offset: 0 }), 'ocena do raportu tygodnia · Gra · termin dziś'],
    [item('t', { title: 'Napisz wstęp', project: 'Gra', meta: 'TASKS.md', day_offset: 0 }), 'Napisz wstęp · Gra · TASKS.md · termin dziś'],
    [item('t', { title: 'Late', project: '', day_offset: -2 }), 'Late · dziś'],
    [item('agent:1', { kind: 'agent', title: 'Claude', project: 'Gra' }), 'Claude · Gra · dziś · blokuje agenta'],
  ])('%#: %s', (i, want) => {
    expect(describeItem(i, when())).toBe(want);
  });

  it('cuts a long description to 299 characters and an ellipsis', () => {
    const d = describeItem(item('x', { title: 'a'.repeat(400), project: '' }), '');
    expect(d).toHaveLength(300);
    expect(d.endsWith('…')).toBe(true);
  });

  it('sends nothing for one item and at most 16', () => {
    expect(pickRequest([item('a')], () => '')).toBeNull();
    const twenty = Array.from({ length: 20 }, (_, n) => item(`k${n}`));
    expect(pickRequest(twenty, () => '')!.items.map((i) => i.id)).toEqual(twenty.slice(0, 16).map((i) => i.key));
  });

  it.each([
    [{ confidence: 0.7, result: { pick: 'k1', reason: 'deadline' } }, { key: 'k1', reason: 'deadline' }],
    [{ confidence: 0.69, result: { pick: 'k1', reason: 'deadline' } }, null],
    [{ confidence: 0.9, result: { pick: 'k1', reason: 'vibes' } }, { key: 'k1', reason: null }],
    [{ confidence: 0.9, result: { pick: 'k16' } }, null],
    [{ confidence: 0.9, result: null }, null],
  ])('answer %j', (answer, want) => {
    const sent = pickRequest(Array.from({ length: 20 }, (_, n) => item(`k${n}`)), () => '')!;
    expect(acceptPick(answer, sent)).toEqual(want);
  });
});

describe('the sentence', () => {
  const review = (who: string) =>
    item('rev', { kind: 'review', target_kind: 'file', target_path: '/w/P/raport.md', title: 'Uwagi do raport.md', meta: `prosi ${who}`, meta_msg: { key: 'day.reviewAsks', args: { who } } });

  it.each([
    ['pl', review('Anna'), 'Zacznij od uwag dla Anny do raport.md.'],
    ['en', review('Anna'), 'Start with the feedback on raport.md that Anna asks for.'],
    ['pl', review('Ignacy'), 'Zacznij od uwag do raport.md, o które prosi Ignacy.'],
    ['pl', { ...review('Marek'), linked: item('agent:1') }, 'Zacznij od uwag dla Marka: Twój agent czeka z zapisem tego samego pliku, więc najpierw uwagi, potem zgoda.'],
    ['pl', { ...review('Wiesiek'), linked: item('agent:1') }, 'Zacznij od uwag do raport.md: Twój agent czeka z zapisem tego samego pliku, więc najpierw uwagi, potem zgoda.'],
    ['pl', item('decision-to-me:1', { kind: 'review', title: 'Zakup licencji: 1 200,00 zł.', meta_msg: { key: 'decision.toMeMeta', args: { name: 'Kasia' } } }), 'Zacznij od decyzji dla Kasi: zakup licencji 1 200,00 zł.'],
    ['pl', item('decision-to-me:2', { kind: 'review', title: 'Nowy serwer?', meta: 'prosi Jan o decyzję' }), 'Zacznij od decyzji dla Jana: nowy serwer.'],
    ['pl', item('decision-to-me:3', { kind: 'review', title: 'Budżet' }), 'Zacznij od decyzji: budżet.'],
    ['pl', item('pm-report:1', { project: 'Gra', overdue: true, day_offset: -1 }), 'Zacznij od oceny projektu Gra do raportu tygodnia: termin minął, nic nie zostało wysłane.'],
    ['pl', item('pm-report:2', { project: 'Gra', day_offset: 0, meta: 'szkic gotowy' }), 'Zacznij od oceny projektu Gra do raportu tygodnia: szkic jest gotowy, termin mija dziś.'],
    ['pl', item('pm-report:3', { project: '', day_offset: 1 }), 'Zacznij od oceny do raportu tygodnia: termin mija jutro.'],
    ['pl', item('agent:1', { kind: 'agent', title: 'Claude czeka na zgodę: edycja plan.md', title_msg: { key: 'agentAsk.title', args: { tool: 'Claude', summary: 'edycja plan.md', kind: 'edit' } } }), 'Zacznij od zgody dla agenta: edycja plan.md.'],
    ['pl', item('agent:2', { kind: 'agent', title: 'Codex czeka na zgodę: decyzja w karcie sesji' }), 'Zacznij od karty sesji: agent czeka na Twoją decyzję.'],
    ['en', askItem({ key: 'agent:3', kind: 'agent', title: 'Claude is waiting', project: 'P', prompt: 'Which option should I choose?', tabId: '3' }, useLocale('en').t), 'Start with the session card: the agent is waiting for your decision.'],
    ['en', askItem({ key: 'agent:4', kind: 'agent', title: 'Claude is waiting', project: 'P', prompt: 'May I edit notes.md?', tabId: '4' }, useLocale('en').t), 'Start with the agent\'s consent: editing notes.md.'],
    ['pl', item('t1', { title: 'Napisz wstęp.', day_offset: -3 }), 'Zacznij od zadania po terminie: Napisz wstęp.'],
    ['pl', item('t2', { title: 'Napisz wstęp', day_offset: 0 }), 'Zacznij od zadania na dziś: Napisz wstęp.'],
    ['pl', item('d1', { target_kind: 'project', title: 'Termin projektu Gra', day_offset: 1 }), 'Zacznij od projektu Gra: termin mija jutro.'],
    ['pl', item('m1', { target_kind: 'project', title: 'Kamień milowy: Beta!', day_offset: 0 }), 'Zacznij od kamienia milowego na dziś: Beta.'],
    ['pl', item('c1', { kind: 'comment', title: 'Nowy komentarz…' }), 'Zacznij od: Nowy komentarz.'],
  ])('%s %#', (locale, i, want) => {
    const t = useLocale(locale as 'pl' | 'en').t;
    expect(pickSentence(i, t, locale)).toBe(want);
  });
});
