// A first page: the two tabs, and the application's commands reached through the global
// object. The full Games panel replaces it.
(function () {
  'use strict';
  var app = window.__QUORIN__;
  var status = document.getElementById('stage-status');

  function show(tab) {
    var games = tab === 'games';
    document.getElementById('tab-games').setAttribute('aria-selected', String(games));
    document.getElementById('tab-quorin').setAttribute('aria-selected', String(!games));
    document.getElementById('games').hidden = !games;
    document.getElementById('quorin-area').hidden = games;
  }

  function open(tab) {
    show(tab);
    if (!app) return;
    app.core.invoke('show_tab', { tab: tab }).catch(function () {});
    if (tab === 'games') {
      app.core.invoke('games_status').then(function () {
        status.textContent = 'Ready when you are.';
      }, function (error) {
        status.textContent = String(error);
      });
    }
  }

  document.getElementById('tab-games').addEventListener('click', function () { open('games'); });
  document.getElementById('tab-quorin').addEventListener('click', function () { open('quorin'); });
  if (app) {
    app.event.listen('tab', function (event) {
      if (event.payload && event.payload.tab) show(event.payload.tab);
    });
  } else {
    status.textContent = 'Quorin could not reach the application.';
  }
})();
