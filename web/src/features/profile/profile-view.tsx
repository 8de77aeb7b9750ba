// The profile tab: the signed-in account with its inline name editor, the account web page and
// sign-out. Nothing is kept after the tab is left.
import { useEffect, useState, type KeyboardEvent } from 'react';
import { CheckIcon, ChevronRightIcon, ExternalLinkIcon, LogOutIcon, MailIcon, PencilIcon } from '../../components/account-icons';
import { UserIcon, XIcon } from '../../components/icons';
import { callCommand } from '../../lib/bridge';
import type { User } from '../../lib/types';
import './profile.css';

export const MAX_NAME_LENGTH = 50;

// The first `max` characters of `text`, counted in code points: a cut never splits a character
// written as a surrogate pair.
export function firstCharacters(text: string, max: number): string {
  let count = 0;
  let end = 0;
  for (const character of text) {
    if (count === max) return text.slice(0, end);
    count += 1;
    end += character.length;
  }
  return text;
}

// The letter of the avatar: the name's first character as written, else the e-mail address's
// first character in upper case.
export function avatarLetter(user: User): string {
  if (user.name) return firstCharacters(user.name, 1);
  return firstCharacters(user.email, 1).toUpperCase();
}

export interface ProfileViewProps {
  user: User | null;
  onLogout: () => void;
  onUserNameUpdate: (name: string) => void;
}

// The account web page of this build, or null while unknown and where the build has none: the
// "Manage Account" link is offered only where it leads somewhere.
function useAccountUrl(): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    callCommand('get_account_url').then(
      (answer) => current && setUrl(answer || null),
      (error) => console.error('Failed to get the account page', error),
    );
    return () => {
      current = false;
    };
  }, []);
  return url;
}

export function ProfileView({ user, onLogout, onUserNameUpdate }: ProfileViewProps) {
  const accountUrl = useAccountUrl();
  return (
    <div className="profile-view">
      <aside className="profile-sections">
        <h2 className="profile-sections-title">Profile</h2>
        <div className="profile-section-entry" aria-current="page">
          <span className="profile-section-icon">
            <UserIcon size={18} />
          </span>
          <span className="profile-section-text">
            <span className="profile-section-name">Profile</span>
            <span className="profile-section-line">Your details and account actions</span>
          </span>
          <ChevronRightIcon />
        </div>
      </aside>
      <div className="profile-content">
        <div className="profile-column">
          <header>
            <h1 className="view-title">Profile</h1>
            <p className="view-lead">Your account information and actions</p>
          </header>
          {user ? (
            <IdentityCard user={user} onUserNameUpdate={onUserNameUpdate} />
          ) : (
            <div className="profile-signed-out">
              <UserIcon size={20} />
              Not signed in
            </div>
          )}
          <div className="card profile-actions">
            {accountUrl && (
              <a className="btn btn-secondary btn-block profile-action" href={accountUrl} target="_blank" rel="noreferrer">
                <UserIcon />
                <span className="profile-action-label">Manage Account</span>
                <ExternalLinkIcon />
              </a>
            )}
            <button type="button" className="btn btn-danger btn-block profile-action" onClick={onLogout}>
              <LogOutIcon />
              <span className="profile-action-label">Sign Out</span>
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

function IdentityCard({ user, onUserNameUpdate }: { user: User; onUserNameUpdate: (name: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [entry, setEntry] = useState('');
  const [saving, setSaving] = useState(false);
  // Why the last new name is kept on this computer only, until the next edit.
  const [keptHere, setKeptHere] = useState<string | null>(null);
  const blank = entry.trim() === '';

  const startEditing = () => {
    setEntry(user.name ?? '');
    setEditing(true);
  };
  const cancel = () => {
    setEditing(false);
    setEntry('');
  };
  const save = async () => {
    const name = entry.trim();
    if (name === '' || saving) return;
    setSaving(true);
    try {
      const notice = await callCommand('update_user_name', { name });
      onUserNameUpdate(name);
      setKeptHere(notice ? `${notice}.` : null);
      setEditing(false);
    } catch (error) {
      console.error('Failed to update name', error);
    } finally {
      setSaving(false);
    }
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      save();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      cancel();
    }
  };

  return (
    <section className="profile-identity" aria-label="Account">
      <div className="profile-avatar" aria-hidden="true">
        {avatarLetter(user)}
      </div>
      <div className="profile-identity-text">
        {editing ? (
          <div className="profile-name-row">
            <input
              className="text-input profile-name-input"
              aria-label="Name"
              placeholder="Your name"
              autoFocus
              disabled={saving}
              value={entry}
              onChange={(e) => setEntry(firstCharacters(e.target.value, MAX_NAME_LENGTH))}
              onKeyDown={onKeyDown}
            />
            <button type="button" className="profile-icon-button save" title="Save" aria-label="Save" disabled={saving || blank} onClick={save}>
              <CheckIcon />
            </button>
            <button type="button" className="profile-icon-button" title="Cancel" aria-label="Cancel" onClick={cancel}>
              <XIcon />
            </button>
          </div>
        ) : (
          <div className="profile-name-row">
            <span className="profile-name">{user.name || 'User'}</span>
            <button type="button" className="profile-icon-button profile-edit" title="Edit name" aria-label="Edit name" onClick={startEditing}>
              <PencilIcon size={14} />
            </button>
          </div>
        )}
        <div className="profile-email">
          <MailIcon />
          <span>{user.email}</span>
        </div>
        {keptHere && !editing && (
          <p className="profile-kept-here" role="status">
            {keptHere}
          </p>
        )}
      </div>
    </section>
  );
}
