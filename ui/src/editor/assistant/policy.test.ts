import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BACKEND_OPTIONS } from '../../../../src-dashboard/screens/settings/rules';
import { contentSecurityPolicy, portalAddresses } from '../../../vite.config';

const connectSrc = (policy: string) => policy.split('; ').find((d) => d.startsWith('connect-src '));

describe('pages content-security policy', () => {
  it('reads every address of the back end list', () => {
    const text = readFileSync(resolve(__dirname, '../../../../src/portal_addresses.inc'), 'utf8');
    const entries = text.split('\n').filter((l) => l.trim() !== '' && !l.trim().startsWith('//'));
    expect(portalAddresses()).toHaveLength(entries.length);
    expect(portalAddresses()[0]).toBe('https://portal.quorvance.com');
    expect(() => portalAddresses('// nothing\n')).toThrow();
    // The settings screen offers the same servers by name.
    expect(BACKEND_OPTIONS.map((o) => o.value).sort()).toEqual([...portalAddresses()].sort());
  });

  it.each([
    ['editor.html', false, `connect-src 'self' ${portalAddresses().join(' ')}`],
    ['editor.html', true, `connect-src 'self' ${portalAddresses().join(' ')} http://127.0.0.1:*`],
    ['dashboard.html', true, "connect-src 'self'"],
    ['index.html', true, "connect-src 'self'"],
    ['sidebar.html', false, "connect-src 'self'"],
  ])('%s (test portal %s)', (page, testPortal, want) => {
    const policy = contentSecurityPolicy(page, { testPortal });
    expect(connectSrc(policy)).toBe(want);
    expect(policy).toContain("script-src 'self';");
    expect(policy).toContain("object-src 'none'");
  });
});
