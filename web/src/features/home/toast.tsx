// The one toast of the home view, at the bottom right corner above everything else.
import { CheckCircleIcon, InfoIcon } from '../../components/icons';
import { XCircleIcon } from '../../components/action-icons';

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
