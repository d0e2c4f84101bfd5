// The page: the tab bar, the Games panel with its stage, and the update dialog. It talks to the
// application only through the commands and events of the global object; every text that comes
// from the application is set as text.
(() => {
  'use strict';

  const api = window.__QUORIN__;
  const PREPARING = ['confirming', 'checking', 'starting'];
  const CANCELLABLE = ['downloading', 'confirming', 'saving'];
  const ROOM_PHASES = ['idle', 'confirming', 'checking', 'starting', 'playing', 'leaving'];
  const IDENTITY_STATES = ['unknown', 'person', 'waiting', 'signed-out', 'offline'];
  const TABS = ['quorin', 'games'];

  const page = {
    tab: 'quorin',
    status: null,
    room: idleRoom(),
    update: null,
    dialogOpen: false,
    // The outcome that a return to the previous version cleared: the application still holds
    // it, and it stays cleared until a different one arrives.
    clearedLast: null,
  };
  // Buttons whose action runs: they stay disabled until it ends, whatever renders meanwhile.
  const busy = new Set();

  const $ = (id) => document.getElementById(id);

  // Reading the application's records: a missing or mistyped field reads as absent.
  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const field = (record, key) => (isObject(record) ? record[key] : undefined);
  const text = (value) => (typeof value === 'string' ? value : null);
  const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error instanceof Error) return error.message;
    return String(error);
  }

  function invoke(command, args) {
    try {
      return Promise.resolve(api.core.invoke(command, args));
    } catch (error) {
      return Promise.reject(errorText(error));
    }
  }

  function ignore() {}

  function idleRoom() {
    return { phase: 'idle', ready: false, account: null, version: null, last: null };
  }

  // JSON with sorted keys, to compare two records by value.
  function canonical(value) {
    if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
    if (isObject(value)) {
      const keys = Object.keys(value).sort();
      return `{${keys.map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`).join(',')}}`;
    }
    return JSON.stringify(value === undefined ? null : value);
  }

  // Formats

  function say(element, message, tone) {
    element.textContent = message || '';
    const base = element.id === 'stage-status' ? 'stage-status' : 'message';
    element.className = tone ? `${base} ${tone}` : base;
  }

  // A pill of the tab bar: its text, which a short bar may cut off with an ellipsis, and the
  // same as its title, which keeps it whole.
  function setChipText(chip, message) {
    chip.querySelector('.chip-text').textContent = message;
    chip.title = message;
  }

  // A pack entry of the snapshot: null without a version number.
  function packEntry(value) {
    const version = number(field(value, 'version'));
    if (version === null) return null;
    return {
      version,
      ok: field(value, 'ok') === true,
      label: text(field(value, 'label')),
      problem: text(field(value, 'problem')),
    };
  }

  function packName(pack) {
    if (!pack) return '';
    return `${pack.label || 'Pack'} · pack ${pack.version}`;
  }

  const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

  function date(seconds) {
    const at = number(seconds);
    if (at === null) return '';
    const when = new Date(at * 1000);
    return Number.isNaN(when.getTime()) ? '' : dateFormat.format(when);
  }

  // toFixed rounds the exact value and halves away from zero, negatives included.
  function oneDecimal(value) {
    const written = value.toFixed(1);
    return written === '-0.0' ? '0.0' : written;
  }

  // "(x, z)", or empty unless x and z are finite numbers.
  function spot(position) {
    if (!Array.isArray(position)) return '';
    const x = number(position[0]);
    const z = number(position[2]);
    if (x === null || z === null) return '';
    return `(${oneDecimal(x)}, ${oneDecimal(z)})`;
  }

  // "…where you left it (x, z)." or, without a position, "…where you left it."
  const leftIt = (prefix, position) => {
    const where = spot(position);
    return where ? `${prefix} ${where}.` : `${prefix}.`;
  };

  const productName = (edition) => (edition === 'beta' ? 'Quorin Beta' : 'Quorin');

  function megabytes(bytes) {
    const value = number(bytes);
    return `${((value === null ? 0 : value) / 1048576).toFixed(1)} MB`;
  }

  // Tabs

  function showTab(tab) {
    page.tab = tab;
    const games = tab === 'games';
    $('tab-games').setAttribute('aria-selected', String(games));
    $('tab-quorin').setAttribute('aria-selected', String(!games));
    $('games').hidden = !games;
    $('quorin-area').hidden = games;
    requestReport();
  }

  function openTab(tab) {
    showTab(tab);
    invoke('show_tab', { tab }).catch(ignore);
    if (tab !== 'games') return;
    refresh()
      .catch(ignore)
      .then(() => invoke('identity_check'))
      .catch(ignore)
      .then(refresh)
      .catch(ignore);
  }

  // Stage report: one per display frame. A hidden document runs no animation frame, so a report
  // asked for while hidden goes out at the end of the current task instead.

  let reportFrame = 0;
  let reportQueued = false;
  let lastReport = null;

  function requestReport() {
    if (document.hidden) {
      if (reportFrame) {
        cancelAnimationFrame(reportFrame);
        reportFrame = 0;
      }
      if (!reportQueued) {
        reportQueued = true;
        queueMicrotask(() => {
          reportQueued = false;
          report();
        });
      }
      return;
    }
    if (reportFrame || reportQueued) return;
    reportFrame = requestAnimationFrame(() => {
      reportFrame = 0;
      report();
    });
  }

  function report() {
    const rect = $('stage').getBoundingClientRect();
    const ratio = window.devicePixelRatio;
    const scale = typeof ratio === 'number' && Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
    const stage = {
      x: rect.x * scale,
      y: rect.y * scale,
      width: rect.width * scale,
      height: rect.height * scale,
      visible: page.tab === 'games' && !document.hidden && rect.width > 1 && rect.height > 1,
    };
    // A window resize and the stage's own resize arrive in neighbouring frames: the second one
    // would only repeat the first.
    const key = canonical(stage);
    if (key === lastReport) return;
    lastReport = key;
    invoke('room_stage', stage).catch(ignore);
  }

  // Refresh

  function acceptRoom(record) {
    const room = isObject(record) ? { ...record } : idleRoom();
    if (!ROOM_PHASES.includes(room.phase)) room.phase = 'idle';
    if (!isObject(room.last)) room.last = null;
    if (page.clearedLast !== null) {
      if (room.last !== null && canonical(room.last) === page.clearedLast) {
        room.last = null;
      } else {
        page.clearedLast = null;
      }
    }
    page.room = room;
  }

  function refresh() {
    return invoke('games_status').then((snapshot) => {
      page.status = isObject(snapshot) ? snapshot : {};
      acceptRoom(page.status.room);
      const tab = page.status.tab;
      if (TABS.includes(tab) && tab !== page.tab) showTab(tab);
      renderSide();
      renderStage();
      const update = field(field(page.status, 'app'), 'update');
      if (isObject(update)) renderUpdate(update);
    });
  }

  // Rendering the stage and the side

  function identityOf(status) {
    const identity = field(status, 'identity');
    const state = field(identity, 'state');
    return {
      state: IDENTITY_STATES.includes(state) ? state : 'unknown',
      email: text(field(identity, 'email')),
      message: text(field(identity, 'message')),
    };
  }

  function setButton(id, { hidden = false, disabled = false, label } = {}) {
    const button = $(id);
    button.hidden = hidden;
    button.disabled = disabled || busy.has(id);
    if (label !== undefined) button.textContent = label;
  }

  // A row of actions with no shown button takes no room.
  function tidyActionRows() {
    for (const row of document.querySelectorAll('.actions')) {
      row.hidden = !Array.from(row.querySelectorAll('button')).some((button) => !button.hidden);
    }
  }

  function stageStatus(phase, last, current, identity, save) {
    if (phase === 'confirming' || phase === 'checking') return ['Opening the room…'];
    if (phase === 'starting') return ['Starting the room…'];
    if (phase === 'playing') return ['The room is open.', 'good'];
    if (phase === 'leaving') return ['Saving the room…'];
    const outcome = field(last, 'outcome');
    if (outcome === 'failed') return [text(field(last, 'message')) || '', 'bad'];
    if (outcome === 'saved') {
      return [leftIt('Saved. The character stays where you left it', field(last, 'position')), 'good'];
    }
    if (outcome === 'stopped') return ['The room was closed.'];
    if (current && !current.ok) {
      return [`${current.problem || ''} Return to the previous version to keep playing.`.trim(), 'bad'];
    }
    if (!current) return ['No room pack is installed yet.'];
    if (identity.state === 'signed-out') {
      return ['Sign in to Quorin to play. Games use the same sign-in.'];
    }
    if (identity.state === 'waiting') return [identity.message || '', 'bad'];
    const where = spot(field(save, 'position'));
    if (where) return [`Ready. The character is where you left it ${where}.`];
    return ['Ready when you are.'];
  }

  function renderStage() {
    const status = page.status;
    const room = page.room;
    const phase = room.phase;
    const last = room.last;
    const current = packEntry(field(status, 'current'));
    const previous = packEntry(field(status, 'previous'));
    const identity = identityOf(status);
    const idle = phase === 'idle';
    const preparing = PREPARING.includes(phase);
    const open = phase === 'starting' || phase === 'playing' || phase === 'leaving';

    $('stage-pack').textContent = current ? `Room · ${packName(current)}` : 'Room';
    $('room-chip').hidden = !open;

    const steps = $('steps');
    steps.hidden = !preparing;
    const reached = PREPARING.indexOf(phase);
    for (const step of steps.querySelectorAll('li')) {
      const index = PREPARING.indexOf(step.dataset.step);
      step.className = index < reached ? 'done' : index === reached ? 'active' : '';
    }

    let playLabel = 'Play';
    if (preparing) playLabel = 'Opening…';
    else if (last) playLabel = 'Play again';
    setButton('play', {
      hidden: phase === 'playing' || phase === 'leaving',
      disabled: !(idle && current && current.ok),
      label: playLabel,
    });
    setButton('sign-in', {
      hidden: !(idle && (field(last, 'signIn') === true || identity.state === 'signed-out')),
    });
    setButton('stage-previous', {
      hidden: !(idle && field(last, 'usePrevious') === true && previous && previous.ok),
    });
    setButton('leave', { hidden: !open, disabled: phase === 'leaving' });

    const [message, tone] = stageStatus(phase, last, current, identity, field(status, 'save'));
    say($('stage-status'), message, tone);
    tidyActionRows();
  }

  const IDENTITY_TEXTS = {
    person: (identity) => [
      identity.email || '',
      'Games use your Quorin sign-in. Saves belong to this account.',
    ],
    offline: (identity) =>
      identity.email
        ? [identity.email, 'Quorin can’t be reached; playing as the last person signed in here.']
        : ['Quorin can’t be reached', 'Check the connection, then try again.'],
    'signed-out': () => [
      'Not signed in',
      'Sign in in the Quorin tab; Games use the same sign-in.',
    ],
    waiting: (identity) => ['Waiting for approval', identity.message || ''],
    unknown: () => ['Checking your Quorin sign-in…', ''],
  };

  function downloadsText(status) {
    if (field(status, 'downloads') !== true) {
      return 'New packs arrive here once Quorin publishes them.';
    }
    if (field(field(status, 'account'), 'signed_in') === true) {
      return 'Only signed, compatible packs that start are installed.';
    }
    const link = field(status, 'link');
    if (field(link, 'running') === true) return 'Connecting this computer for pack downloads…';
    return text(field(link, 'note')) || 'Pack downloads use your Quorin sign-in.';
  }

  function historyEntry(event) {
    const item = document.createElement('li');
    const strong = document.createElement('strong');
    const version = number(field(event, 'version'));
    const outcome = text(field(event, 'outcome')) || '';
    const head = version === null ? `A pack ${outcome}` : `Pack ${version} ${outcome}`;
    strong.textContent = head.trim();
    if (/^[a-z]+$/.test(outcome)) strong.className = outcome;
    item.append(strong);
    for (const part of [date(field(event, 'at')), text(field(event, 'detail'))]) {
      if (part) item.append(` · ${part}`);
    }
    return item;
  }

  function renderSide() {
    const status = page.status;
    if (!status) return;
    const identity = identityOf(status);
    const current = packEntry(field(status, 'current'));
    const previous = packEntry(field(status, 'previous'));
    const idle = page.room.phase === 'idle';
    const known = identity.state === 'person' || identity.state === 'offline';

    $('fixture').hidden = field(status, 'fixture') !== true;
    $('current').textContent = current ? packName(current) : 'No pack installed';
    const position = field(field(status, 'save'), 'position');
    let save = 'Saves belong to the account signed into Quorin.';
    if (known) {
      save = spot(position)
        ? leftIt('Your character is where you left it', position)
        : 'New game for this account.';
    }
    $('save').textContent = save;

    $('kept-row').hidden = !previous;
    if (previous) {
      let kept = packName(previous);
      if (!previous.ok) {
        kept = previous.problem
          ? `pack ${previous.version} (${previous.problem})`
          : `pack ${previous.version}`;
      }
      $('kept').textContent = `Kept: ${kept}`;
    }
    setButton('previous', { disabled: !(previous && previous.ok && idle) });

    const [name, note] = IDENTITY_TEXTS[identity.state](identity);
    $('identity').textContent = name;
    $('identity-note').textContent = note;
    setButton('identity-sign-in', { hidden: identity.state !== 'signed-out' });
    setButton('sign-out', { hidden: !known });

    $('downloads').textContent = downloadsText(status);
    setButton('update', {
      disabled: !(field(status, 'downloads') === true && identity.state === 'person' && idle),
    });

    const history = $('history');
    const events = field(status, 'history');
    history.replaceChildren(
      ...(Array.isArray(events) ? events.filter(isObject).map(historyEntry) : []),
    );

    const app = field(status, 'app');
    const edition = field(app, 'edition');
    const version = text(field(app, 'version'));
    const from = text(field(field(app, 'settings'), 'updatedFrom'));
    let footer = productName(edition);
    if (version) footer += ` ${version}`;
    if (from) footer += ` · updated from ${from}`;
    $('version').textContent = footer;
    $('edition').hidden = edition !== 'beta';
    setChipText($('edition'), `Beta ${version || ''}`.trim());
    setButton('app-update', {
      disabled: field(field(app, 'updates'), 'configured') !== true,
    });

    tidyActionRows();
  }

  // Update dialog

  function updateFacts(u) {
    const phase = text(field(u, 'phase')) || '';
    const version = text(field(u, 'version'));
    const cancellable = CANCELLABLE.includes(phase);
    const working = cancellable || phase === 'installing';
    return {
      phase,
      name: productName(field(u, 'edition')),
      current: text(field(u, 'current')) || '',
      version,
      notes: text(field(u, 'notes')) || '',
      error: text(field(u, 'error')),
      notice: text(field(u, 'notice')),
      received: number(field(u, 'received')),
      total: number(field(u, 'total')),
      cancelling: field(u, 'cancelling') === true,
      rehearsed: field(u, 'rehearsed') === true,
      configured: field(u, 'configured') === true,
      cancellable,
      working,
      offered: version !== null && (phase === 'available' || working),
    };
  }

  function updateStatusText(f) {
    if (f.phase === 'checking') return ['Checking…'];
    if (f.cancelling && f.cancellable) return ['Cancelling… Nothing will be installed.'];
    if (f.phase === 'downloading') {
      if (f.total !== null) {
        return [`Downloading ${megabytes(f.received)} of ${megabytes(f.total)}…`];
      }
      return [`Downloading ${megabytes(f.received)}…`];
    }
    if (f.phase === 'confirming') return ['Checking the Quorin tab for unsaved work…'];
    if (f.phase === 'saving') return ['Saving the room…'];
    if (f.phase === 'failed') return [f.error || 'The update check did not work.', 'bad'];
    if (f.phase === 'installing') return [`Verified. Installing and restarting ${f.name}…`, 'good'];
    if (f.phase === 'up-to-date') return [`${f.name} ${f.current} is up to date.`, 'good'];
    if (f.phase === 'available') {
      if (f.rehearsed) return ['Verified and saved. Test mode: the installer was not started.', 'good'];
      if (f.error) return [f.error, 'bad'];
      if (f.notice) return [f.notice];
      return [`${f.name} ${f.version || ''} is ready to install.`];
    }
    return [''];
  }

  function footerMessage(f) {
    if (!f.configured) return ['App updates are not published for this build yet.'];
    if (f.phase === 'up-to-date') return [`${f.name} ${f.current} is up to date.`];
    if (f.offered) return [`${f.name} ${f.version} is available.`];
    if (f.phase === 'failed') return ['The last update check did not work.', 'bad'];
    return [''];
  }

  function renderUpdate(u) {
    page.update = u;
    const f = updateFacts(u);

    const chip = $('update-chip');
    chip.hidden = !f.offered;
    setChipText(chip, f.working ? 'Updating…' : 'Update available');
    chip.classList.toggle('busy', f.working);

    $('update-title').textContent = `${f.name} update`;
    $('update-version').textContent = `${f.name} ${f.offered ? f.version : f.current}`;
    $('update-notes').textContent = f.offered ? f.notes : '';
    const [message, tone] = updateStatusText(f);
    say($('update-status'), message, tone);

    const progress = $('update-progress');
    progress.hidden = f.phase !== 'downloading';
    if (f.total !== null && f.total > 0) {
      const received = f.received === null ? 0 : f.received;
      progress.value = Math.min(100, Math.max(0, Math.round((100 * received) / f.total)));
    } else {
      progress.removeAttribute('value');
    }

    $('update-keep').hidden = !f.offered;
    setButton('update-now', {
      hidden: !(f.offered && !f.working && !f.rehearsed),
      disabled: f.working,
      label: f.phase === 'available' && f.error ? 'Try again' : 'Update and restart',
    });
    setButton('update-later', { hidden: !(f.offered && !f.working) });
    setButton('update-cancel', {
      hidden: !f.cancellable,
      disabled: f.cancelling,
      label: f.cancelling ? 'Cancelling…' : 'Cancel update',
    });
    setButton('update-hide', { hidden: !f.cancellable });
    setButton('update-close', { hidden: f.offered && !f.rehearsed });

    tidyActionRows();

    if (!page.dialogOpen) {
      const [footer, footerTone] = footerMessage(f);
      say($('app-message'), footer, footerTone);
    }
  }

  function openDialog() {
    if (page.dialogOpen) return;
    page.dialogOpen = true;
    invoke('set_modal', { open: true }).catch(ignore);
    const dialog = $('update-dialog');
    if (!dialog.open) dialog.showModal();
  }

  function closeDialog() {
    if (!page.dialogOpen) return;
    page.dialogOpen = false;
    const dialog = $('update-dialog');
    if (dialog.open) dialog.close();
    invoke('set_modal', { open: false }).catch(ignore);
    if (page.update) renderUpdate(page.update);
  }

  // The kept status with a few fields replaced, for a failure that has no status of its own.
  const keptWith = (changes) => ({ ...(page.update || {}), ...changes });

  function updateCheck() {
    openDialog();
    return invoke('app_update_check').then(renderUpdate, (error) =>
      renderUpdate(keptWith({ phase: 'failed', error: errorText(error) })),
    );
  }

  // A dialog button stays disabled while its command runs; then its own rule applies again.
  function dialogAction(id, work) {
    if (busy.has(id)) return;
    busy.add(id);
    $(id).disabled = true;
    work().finally(() => {
      busy.delete(id);
      const f = updateFacts(page.update);
      $(id).disabled = id === 'update-now' ? f.working : f.cancelling;
    });
  }

  function statusOr(fallback) {
    return invoke('app_update_status').then(renderUpdate, () => renderUpdate(fallback));
  }

  function installUpdate() {
    const f = updateFacts(page.update);
    const version = f.offered ? f.version : null;
    dialogAction('update-now', () =>
      invoke('app_update_install', { version }).then(
        (answer) => {
          const error = text(field(answer, 'error'));
          if (error === null) {
            renderUpdate(answer);
            return undefined;
          }
          return statusOr(keptWith({ phase: 'available', error }));
        },
        (error) => statusOr(keptWith({ phase: 'available', error: errorText(error) })),
      ),
    );
  }

  function cancelUpdate() {
    dialogAction('update-cancel', () =>
      invoke('app_update_cancel').then(renderUpdate, (error) =>
        statusOr(page.update || {}).then(() => say($('update-status'), errorText(error), 'bad')),
      ),
    );
  }

  // Buttons of the panel: busy on one button, then always a refresh.

  function busyAction(id, work) {
    if (busy.has(id)) return;
    busy.add(id);
    $(id).disabled = true;
    Promise.resolve()
      .then(work)
      .catch(ignore)
      .then(() => {
        busy.delete(id);
        return refresh();
      })
      .catch(() => {
        renderSide();
        renderStage();
      });
  }

  function play() {
    busyAction('play', () =>
      invoke('games_play').then(
        (record) => acceptRoom(record),
        (error) => acceptRoom({ ...idleRoom(), last: { outcome: 'failed', message: errorText(error) } }),
      ).then(renderStage),
    );
  }

  function leave() {
    busyAction('leave', () => invoke('room_leave').catch(ignore));
  }

  function usePrevious() {
    busyAction('previous', () =>
      invoke('games_use_previous').then(
        (snapshot) => {
          const update = field(field(snapshot, 'app'), 'update');
          if (isObject(update)) renderUpdate(update);
          if (page.room.last !== null) page.clearedLast = canonical(page.room.last);
          page.room = idleRoom();
          say($('update-message'), 'Switched versions. The other one is kept.', 'good');
          renderStage();
        },
        (error) => say($('update-message'), errorText(error), 'bad'),
      ),
    );
  }

  function signOut() {
    busyAction('sign-out', () =>
      invoke('sign_out').catch((error) => say($('update-message'), errorText(error), 'bad')),
    );
  }

  function packOutcomeMessage(outcome) {
    const kind = field(outcome, 'outcome');
    if (kind === 'installed') {
      const label = text(field(outcome, 'label')) || 'Pack';
      const version = number(field(outcome, 'version'));
      const previous = number(field(outcome, 'previous'));
      return [
        `Installed ${label} (pack ${version === null ? '–' : version}). ` +
          `Pack ${previous === null ? '–' : previous} is kept.`,
        'good',
      ];
    }
    if (kind === 'nothing-newer') return ['You have the newest pack.'];
    let current = number(field(outcome, 'current'));
    if (kind === 'error') {
      const installed = packEntry(field(page.status, 'current'));
      current = installed ? installed.version : null;
    }
    const message = text(field(outcome, 'message')) || '';
    return [`${message} Still playing pack ${current === null ? '–' : current}.`.trim(), 'bad'];
  }

  function checkForPack() {
    busyAction('update', () => {
      say($('update-message'), 'Checking, downloading and test-starting…');
      return invoke('games_update')
        .catch((error) => ({ outcome: 'error', message: errorText(error) }))
        .then((outcome) => {
          const [message, tone] = packOutcomeMessage(outcome);
          say($('update-message'), message, tone);
        });
    });
  }

  // Start

  function listen(event, handler) {
    try {
      api.event.listen(event, (message) => handler(field(message, 'payload')));
    } catch (error) {
      // Without the application nothing can be heard; the first refresh says why.
    }
  }

  function start() {
    $('tab-quorin').addEventListener('click', () => openTab('quorin'));
    $('tab-games').addEventListener('click', () => openTab('games'));
    $('sign-in').addEventListener('click', () => openTab('quorin'));
    $('identity-sign-in').addEventListener('click', () => openTab('quorin'));
    $('play').addEventListener('click', play);
    $('leave').addEventListener('click', leave);
    $('previous').addEventListener('click', usePrevious);
    $('stage-previous').addEventListener('click', usePrevious);
    $('sign-out').addEventListener('click', signOut);
    $('update').addEventListener('click', checkForPack);
    $('app-update').addEventListener('click', () => busyAction('app-update', updateCheck));
    $('update-chip').addEventListener('click', openDialog);
    $('update-now').addEventListener('click', installUpdate);
    $('update-cancel').addEventListener('click', cancelUpdate);
    for (const id of ['update-later', 'update-hide', 'update-close']) {
      $(id).addEventListener('click', closeDialog);
    }
    const dialog = $('update-dialog');
    // Escape does not close the dialog by itself: an installing update keeps it open.
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      if (field(page.update, 'phase') !== 'installing') closeDialog();
    });
    // A close event comes a task later: one that a reopened dialog outlived is stale.
    dialog.addEventListener('close', () => {
      if (!dialog.open) closeDialog();
    });

    listen('app-update', (payload) => renderUpdate(payload));
    listen('room', (payload) => {
      acceptRoom(payload);
      renderSide();
      renderStage();
      if (page.room.phase === 'idle' || page.room.phase === 'playing') refresh().catch(ignore);
    });
    listen('tab', (payload) => {
      const tab = field(payload, 'tab');
      if (!TABS.includes(tab) || tab === page.tab) return;
      showTab(tab);
      if (tab === 'games') refresh().catch(ignore);
    });
    listen('status', () => refresh().catch(ignore));
    listen('check-app-update', () => updateCheck().catch(ignore));

    new ResizeObserver(requestReport).observe($('stage'));
    window.addEventListener('resize', requestReport);
    document.addEventListener('visibilitychange', requestReport);

    invoke('app_update_status')
      .then(renderUpdate)
      .catch(ignore)
      .then(refresh)
      .then(() => {
        if (page.tab !== 'games') return undefined;
        return invoke('identity_check').then(refresh);
      })
      .catch((error) => say($('stage-status'), errorText(error), 'bad'));
  }

  start();
})();
