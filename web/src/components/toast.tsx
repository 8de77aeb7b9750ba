// A toast: one short message at the bottom right corner, above everything else. A view shows at
// most one at a time, the latest.
import { CheckCircleIcon, InfoIcon } from './icons';
import { XCircleIcon } from './action-icons';
import './toast.css';

export interface ToastMessage {
  message: string;
  type: 'success' | 'error' | 'info';
}

export function Toast({ toast }: { toast: ToastMessage }) {
  const Icon = toast.type === 'success' ? CheckCircleIcon : toast.type === 'error' ? XCircleIcon : InfoIcon;
  return (
    <div className={`toast ${toast.type} animate-fade-in`} role={toast.type === 'error' ? 'alert' : 'status'}>
      <Icon size={18} />
      <span>{toast.message}</span>
    </div>
  );
}
