// The update that the back end announces (update_available), its dialog and its installation.
import { useState } from 'react';
import { callCommand } from '../lib/bridge';
import type { UpdateAvailable } from '../lib/types';
import { useEvent } from '../lib/use-event';
import { appLog } from '../features/logs/log-store';

export interface UpdateNotice {
  updateAvailable: UpdateAvailable | null;
  showUpdate: boolean;
  setShowUpdate: (shown: boolean) => void;
  // Rejects after logging, so that the update dialog can leave its installing state.
  onInstallUpdate: () => Promise<null>;
}

export function useUpdateNotice(): UpdateNotice {
  const [updateAvailable, setUpdate] = useState<UpdateAvailable | null>(null);
  const [showUpdate, setShowUpdate] = useState(false);
  useEvent('update_available', ({ payload }) => {
    appLog.info('Update available', payload);
    setUpdate({ version: payload.version, body: payload.body ?? null });
  });
  const onInstallUpdate = () =>
    callCommand('install_update').catch((error) => {
      appLog.error('Failed to install update', error);
      throw error;
    });
  return { updateAvailable, showUpdate, setShowUpdate, onInstallUpdate };
}
