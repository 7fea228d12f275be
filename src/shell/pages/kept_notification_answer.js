// Runs in every frame at document start, before the page's own scripts.
// What a site is told of its notification answer.
//
// The engine answers Notification.requestPermission() called without the
// person's gesture with "denied", even for a site the person allowed (whose
// Notification.permission reads "granted"), and an application that asks at
// every start then believes it may not notify. An allowed site is told
// "granted", with or without a gesture; every other request goes to the
// engine as before, which asks the person only on a gesture and tells a
// refused site "denied".
(function () {
  const N = window.Notification;
  if (typeof N !== 'function' || typeof N.requestPermission !== 'function') {
    return;
  }
  // Taken now: a page that replaces any of these later changes nothing here.
  // (What Notification.permission reads is the page's to change, as ever.)
  const getProperty = Reflect.get;
  const ask = N.requestPermission;
  const apply = Reflect.apply;
  const resolved = Promise.resolve.bind(Promise);
  const then = Function.prototype.call.bind(Promise.prototype.then);
  const requestPermission = {
    requestPermission() {
      if (getProperty(N, 'permission') !== 'granted') {
        return apply(ask, N, arguments);
      }
      const answer = resolved('granted');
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

  // navigator.permissions.query({name: 'notifications'}) is answered for the
  // top document's site whatever frame asks, while a frame of no site (a
  // sandboxed one) reads "default" in Notification.permission: the state a
  // query gives follows what Notification.permission reads in this frame.
  const P = window.Permissions;
  const query = P && P.prototype.query;
  if (typeof query !== 'function') {
    return;
  }
  const defineProperty = Object.defineProperty;
  const stateOf = () => {
    const permission = getProperty(N, 'permission');
    return permission === 'default' ? 'prompt' : permission;
  };
  const followPermission = (status) => {
    defineProperty(status, 'state', { get: stateOf, enumerable: true, configurable: true });
    return status;
  };
  const queryPermission = {
    query(descriptor) {
      const result = apply(query, this, arguments);
      return descriptor !== null && typeof descriptor === 'object' && descriptor.name === 'notifications'
        ? then(result, followPermission)
        : result;
    }
  }.query;
  defineProperty(P.prototype, 'query', { value: queryPermission, writable: true, enumerable: true, configurable: true });
})();
