// The logo mark: three stacked folder tabs.
export function LogoMark({ size = 28 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" className="qvx-logo">
      <rect x="3" y="6" width="26" height="20" rx="5" fill="var(--qvx-accent)" />
      <rect x="7" y="11" width="18" height="3" rx="1.5" fill="var(--qvx-bg)" />
      <rect x="7" y="17" width="12" height="3" rx="1.5" fill="var(--qvx-bg)" opacity="0.8" />
    </svg>
  );
}
