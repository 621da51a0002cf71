import { afterEach, describe, expect, it } from 'vitest';
import { setActiveTranslator } from '../../../ui/src/i18n';
import { useLocale } from '../../../ui/src/testing';
import { failureText, lastLines, startErrorText } from './start';

afterEach(() => setActiveTranslator(null));

describe('a start error in the page’s language', () => {
  it.each([
    ['pl', 'claude_unavailable: no_pinned_runtime: linux-x64', "Nie udało się pobrać przypiętej wersji claude (ta wersja programu nie ma przypiętej kopii claude dla linux-x64) i brak 'claude' w PATH. Sprawdź połączenie lub zainstaluj claude (npm i -g @anthropic-ai/claude-code)."],
    ['en', 'claude_unavailable: no_pinned_runtime: linux-x64', "Couldn't download the pinned version of claude (this build carries no pinned copy of claude for linux-x64) and there is no 'claude' on PATH. Check the connection or install claude (npm i -g @anthropic-ai/claude-code)."],
    // A detail that is the HTTP client's own text stays as it came.
    ['en', 'claude_unavailable: Could not resolve host: downloads.example', "Couldn't download the pinned version of claude (Could not resolve host: downloads.example) and there is no 'claude' on PATH. Check the connection or install claude (npm i -g @anthropic-ai/claude-code)."],
    ['pl', 'claude_unavailable: runtime_install_failed', "Nie udało się pobrać przypiętej wersji claude (Instalacja wbudowanego runtime claude uległa awarii.) i brak 'claude' w PATH. Sprawdź połączenie lub zainstaluj claude (npm i -g @anthropic-ai/claude-code)."],
    ['en', 'tool_not_found: codex', '“codex” not found in PATH. Install it or check the installation.'],
    ['pl', 'claude_not_found', 'Nie znaleziono agenta Claude. Uruchom raz sesję agenta w projekcie (apka zainstaluje wbudowany runtime) albo zainstaluj Claude Code: npm i -g @anthropic-ai/claude-code i zaloguj się (uruchom `claude`).'],
    ['en', 'Brak wybranego workspace', 'Brak wybranego workspace'],
    ['en', 'some_unknown_code: detail', 'some_unknown_code: detail'],
  ] as const)('%s %s', (locale, error, want) => {
    useLocale(locale);
    expect(startErrorText(error)).toBe(want);
  });
});

describe('what the tab says about a failed start', () => {
  it('names where the program looks only when the CLI is missing', () => {
    const t = useLocale('en').t;
    const missing = failureText({ kind: 'error', error: 'claude_unavailable: no_pinned_runtime: linux-x64' }, t);
    expect(missing.title).toBe("The agent didn't start");
    expect(missing.hint).toContain("login shell's PATH");
    expect(missing.hint).toContain('“Start over”');
    expect(failureText({ kind: 'error', error: 'claude_not_found' }, t).hint).toBe(missing.hint);
    expect(failureText({ kind: 'error', error: 'Brak wybranego workspace' }, t).hint).toBeUndefined();
    const exited = failureText({ kind: 'exited', output: ['boom'] }, t);
    expect(exited).toMatchObject({ title: 'The agent ended right after it started.', output: ['boom'] });
  });

  it('takes the last non-blank lines of the screen', () => {
    expect(lastLines(['', 'a  ', '   ', 'b', 'c', ''], 2)).toEqual(['b', 'c']);
  });
});
