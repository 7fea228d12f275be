// Runs in every frame at document start, before the page's own scripts.
//
// The engine answers Notification.requestPermission() called without the
// person's gesture with "denied", even for a site the person allowed (whose
// Notification.permission reads "granted"), and an application that asks at
// every start then believes it may not notify. A site the person answered
// gets that answer, with or without a gesture; a site not yet answered asks
// the engine as before, which asks the person only on a gesture, and stays
// undecided when it was not asked: "default", as Notification.permission
// still reads then, rather than the engine's "denied".
(function () {
  const N = window.Notification;
  if (typeof N !== 'function' || typeof N.requestPermission !== 'function') {
    return;
  }
  const permission = Object.getOwnPropertyDescriptor(N, 'permission');
  if (!permission || typeof permission.get !== 'function') {
    return;
  }
  // Taken now: a page that replaces any of these later changes nothing here.
  const readPermission = Function.prototype.call.bind(permission.get);
  const ask = N.requestPermission;
  const apply = Reflect.apply;
  const resolved = Promise.resolve.bind(Promise);
  const then = Function.prototype.call.bind(Promise.prototype.then);
  const requestPermission = {
    requestPermission() {
      const kept = readPermission(N);
      const answer =
        kept === 'granted' || kept === 'denied'
          ? resolved(kept)
          : then(apply(ask, N, []), (given) =>
              given === 'denied' && readPermission(N) === 'default' ? 'default' : given
            );
      const callback = arguments[0];
      if (typeof callback === 'function') {
        then(answer, callback);
      }
      return answer;
    }
  }.requestPermission;
  Object.defineProperty(N, 'requestPermission', {
    value: requestPermission,
    writable: true,
    enumerable: true,
    configurable: true
  });
})();
