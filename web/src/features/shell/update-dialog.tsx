import { useState } from 'react';
import { DownloadIcon, RefreshIcon, XIcon } from '../../components/icons';

interface Props {
  version: string;
  body: string | null;
  onClose: () => void;
  // Settles when the installation has failed (on success the program ends).
  onInstall: () => Promise<unknown> | void;
}

// The modal that shows an announced update. A failed installation gives the button back.
export function UpdateDialog({ version, body, onClose, onInstall }: Props) {
  const [installing, setInstalling] = useState(false);
  return (
    <div className="modal-veil">
      <div className="update-dialog" role="dialog" aria-label="Update Available">
        <header className="update-header">
          <div className="update-tile">
            <DownloadIcon size={20} />
          </div>
          <div>
            <h2>Update Available</h2>
            <p className="muted">v{version}</p>
          </div>
          <button className="panel-icon" aria-label="Close" onClick={onClose}>
            <XIcon />
          </button>
        </header>
        {body && (
          <div className="update-body">
            <h3>What's New</h3>
            <div className="update-notes">{body}</div>
          </div>
        )}
        <footer className="update-footer">
          <button className="secondary-button" onClick={onClose}>
            Later
          </button>
          <button
            className="primary-button"
            disabled={installing}
            onClick={() => {
              setInstalling(true);
              Promise.resolve(onInstall()).then(
                () => {},
                () => setInstalling(false),
              );
            }}
          >
            {installing ? (
              <>
                <RefreshIcon size={16} className="animate-spin" /> Installing...
              </>
            ) : (
              <>
                <DownloadIcon size={16} /> Install &amp; Restart
              </>
            )}
          </button>
        </footer>
      </div>
    </div>
  );
}
