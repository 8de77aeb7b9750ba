import { useMemo, useState } from 'react';
import { AwardIcon, BellIcon, DownloadIcon, EllipsisIcon, GiftIcon, MicIcon, RocketIcon, XIcon } from '../../components/icons';
import type { UpdateAvailable } from '../../lib/types';
import {
  badgeText,
  buildNotifications,
  fixedNotifications,
  markAllStoredRead,
  markStoredRead,
  type NotificationItem,
  type NotificationType,
} from './notifications';

const GLYPHS: Record<NotificationType, { Icon: typeof BellIcon; colour: string; tile: string }> = {
  welcome: { Icon: MicIcon, colour: 'rgb(var(--brand-500))', tile: 'rgb(var(--brand-50))' },
  release: { Icon: RocketIcon, colour: '#3b82f6', tile: 'rgb(var(--brand-50))' },
  tip: { Icon: GiftIcon, colour: '#22c55e', tile: 'rgb(var(--success-50))' },
  milestone: { Icon: AwardIcon, colour: '#a855f7', tile: 'rgb(var(--accent-50))' },
  update: { Icon: DownloadIcon, colour: '#f59e0b', tile: '#fffbeb' },
};

interface Props {
  hotkeyPushToTalk: string;
  hotkeyToggle: string;
  totalWords: number;
  updateAvailable: UpdateAvailable | null;
  onInstallUpdate: () => void;
}

// The bell with its unread badge, and the panel it opens.
export function NotificationCenter({ hotkeyPushToTalk, hotkeyToggle, totalWords, updateAvailable, onInstallUpdate }: Props) {
  // Built once, with the shortcuts current when the shell is first drawn.
  const [fixed, setFixed] = useState(() => fixedNotifications(hotkeyPushToTalk, hotkeyToggle));
  const [panelOpen, setPanelOpen] = useState(false);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [, setVersion] = useState(0);
  const items = buildNotifications(fixed, totalWords, updateAvailable);
  const unread = items.filter((i) => !i.read).length;
  const badge = badgeText(unread);
  const fixedIds = useMemo(() => new Set(fixed.map((f) => f.id)), [fixed]);

  const markRead = (item: NotificationItem) => {
    markStoredRead(item.id);
    if (fixedIds.has(item.id)) setFixed((list) => list.map((f) => (f.id === item.id ? { ...f, read: true } : f)));
    setVersion((v) => v + 1);
  };
  const markAll = () => {
    markAllStoredRead(items);
    setFixed((list) => list.map((f) => ({ ...f, read: true })));
    setOptionsOpen(false);
    setVersion((v) => v + 1);
  };

  return (
    <>
      <button
        className={`title-icon-button${panelOpen ? ' active' : ''}`}
        title="Notifications"
        aria-label="Notifications"
        onClick={() => setPanelOpen((open) => !open)}
      >
        <BellIcon />
        {badge && (
          <span className="badge" data-testid="notification-badge">
            {badge}
          </span>
        )}
      </button>
      {panelOpen && (
        <>
          <div
            className="panel-veil"
            data-testid="panel-veil"
            onClick={() => {
              setPanelOpen(false);
              setOptionsOpen(false);
            }}
          />
          <section className="notification-panel" role="dialog" aria-label="Notifications">
            <header className="panel-header">
              <h2>Notifications</h2>
              <div className="panel-actions">
                <button className="panel-icon" title="Options" aria-label="Options" onClick={() => setOptionsOpen((o) => !o)}>
                  <EllipsisIcon />
                </button>
                {optionsOpen && (
                  <div className="panel-menu" role="menu">
                    <button role="menuitem" onClick={markAll}>
                      Mark all as read
                    </button>
                  </div>
                )}
                <button className="panel-icon" aria-label="Close notifications" onClick={() => setPanelOpen(false)}>
                  <XIcon />
                </button>
              </div>
            </header>
            <div className="panel-body">
              {items.length === 0 ? (
                <div className="panel-empty">
                  <BellIcon size={40} />
                  <p>No notifications yet</p>
                  <p className="muted">Start dictating to earn achievements!</p>
                </div>
              ) : (
                items.map((item) => {
                  const { Icon, colour, tile } = GLYPHS[item.type];
                  return (
                    <div
                      key={item.id}
                      className={`notification-row${item.read ? ' read' : ''}`}
                      data-testid={`notification-${item.id}`}
                      onClick={() => markRead(item)}
                    >
                      <div className="notification-tile" style={{ background: tile, color: colour }}>
                        <Icon size={20} />
                      </div>
                      <div className="notification-text">
                        <div className="notification-title">
                          <span>{item.title}</span>
                          {!item.read && <span className="unread-dot" />}
                        </div>
                        <p className="notification-message">{item.message}</p>
                        {item.type === 'update' && (
                          <button
                            className="install-button"
                            onClick={(event) => {
                              event.stopPropagation();
                              onInstallUpdate();
                            }}
                          >
                            <DownloadIcon size={14} /> Install &amp; Restart
                          </button>
                        )}
                        <span className="notification-time">{item.time}</span>
                      </div>
                    </div>
                  );
                })
              )}
            </div>
            {items.length > 0 && <footer className="panel-footer">Click a notification to mark as read</footer>}
          </section>
        </>
      )}
    </>
  );
}
