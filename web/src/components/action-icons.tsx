// Glyphs of the history rows, the statistics and the log viewer, drawn like those of icons.tsx.
import { icon } from './icons';

export const FlameIcon = icon(<path d="M12 22c4 0 7-2.7 7-7 0-3.5-2.2-6-4-8-.4 2-1.4 3.4-3 4 .5-3.5-1-6.8-4-9 0 4-4 6.5-4 11 0 4.6 3.4 9 8 9Z" />);
export const ZapIcon = icon(<path d="M13 2 4 14h7l-1 8 9-12h-7Z" />);
export const TrendingUpIcon = icon(<><path d="m3 17 6-6 4 4 8-8" /><path d="M15 7h6v6" /></>);
export const ChevronDownIcon = icon(<path d="m6 9 6 6 6-6" />);
export const ChevronUpIcon = icon(<path d="m6 15 6-6 6 6" />);
export const ChevronRightIcon = icon(<path d="m9 6 6 6-6 6" />);
export const CopyIcon = icon(<><rect x="8" y="8" width="13" height="13" rx="2" /><path d="M4 16V5a1 1 0 0 1 1-1h11" /></>);
export const CheckIcon = icon(<path d="m5 12 5 5 9-10" />);
export const MessageIcon = icon(<path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2Z" />);
export const ThumbsUpIcon = icon(<><path d="M7 10v11H4a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1Z" /><path d="M7 10l4-8a3 3 0 0 1 3 3v4h5.5a2 2 0 0 1 2 2.3l-1.4 8A2 2 0 0 1 18.1 21H7" /></>);
export const ThumbsDownIcon = icon(<><path d="M17 14V3h3a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1Z" /><path d="M17 14l-4 8a3 3 0 0 1-3-3v-4H4.5a2 2 0 0 1-2-2.3l1.4-8A2 2 0 0 1 5.9 3H17" /></>);
export const LoaderIcon = icon(<path d="M21 12a9 9 0 1 1-6.2-8.6" />);
export const TrashIcon = icon(<><path d="M3 6h18M8 6V4a1 1 0 0 1 1-1h6a1 1 0 0 1 1 1v2" /><path d="M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6M10 11v6M14 11v6" /></>);
export const CalendarIcon = icon(<><rect x="3" y="5" width="18" height="16" rx="2" /><path d="M16 3v4M8 3v4M3 10h18" /></>);
export const XCircleIcon = icon(<><circle cx="12" cy="12" r="10" /><path d="m15 9-6 6M9 9l6 6" /></>);
export const SearchIcon = icon(<><circle cx="11" cy="11" r="7" /><path d="m20 20-4-4" /></>);
export const FilterIcon = icon(<path d="M3 4h18l-7 8.5V19l-4 2v-8.5Z" />);
export const AlertTriangleIcon = icon(<><path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0Z" /><path d="M12 9v4M12 17h.01" /></>);
export const BugIcon = icon(<><rect x="8" y="6" width="8" height="14" rx="4" /><path d="M12 20v-9M9 6l-2-3M15 6l2-3M8 11H3M21 11h-5M8 16H4M20 16h-4" /></>);
export const FileTextIcon = icon(<><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8Z" /><path d="M14 2v6h6M16 13H8M16 17H8M10 9H8" /></>);
