import { FAX_STATUS_CHIP_CLASSES, faxSourceBadge, faxStatusLabel, faxStatusTone } from './faxStatus';

export function FaxStatusChip({ status }: { status: string }) {
  return (
    <span
      className={`inline-block rounded px-1.5 py-0.5 text-[11px] font-medium ${FAX_STATUS_CHIP_CLASSES[faxStatusTone(status)]}`}
    >
      {faxStatusLabel(status)}
    </span>
  );
}

/** Nothing for a source that no integration badge stands for. */
export function FaxSourceBadgeChip({ source }: { source?: string | null }) {
  const badge = faxSourceBadge(source);
  if (!badge) return null;
  return (
    <span title={badge.tooltip} className={`inline-block rounded px-1.5 py-0.5 text-[10px] font-semibold ${badge.className}`}>
      {badge.label}
    </span>
  );
}
