// The weekly reports' refresh. Whoever changes who sends or receives a
// project's report (the lead picker, the recipient picker) calls
// `refreshPmReports`; the reports' loader registers how its cache is
// forgotten (and its forced load started), and the report views listen for
// PM_REPORTS_EVENT on the window.
export const PM_REPORTS_EVENT = 'qvx-pm-reports';

let resetCache: () => void = () => {};

// The reports' loader says how its cache is reset; the last one set wins.
export function setPmReportsReset(reset: () => void): void {
  resetCache = reset;
}

export function refreshPmReports(): void {
  resetCache();
  window.dispatchEvent(new Event(PM_REPORTS_EVENT));
}
