// Page script of every frame: the promise and the callback of
// Notification.requestPermission() give what Notification.permission says
// once the shell has answered. The engine itself only tells granted from not
// granted, so a question closed without an answer would otherwise read
// "denied" while the permission stays "default".
(() => {
  const N = window.Notification;
  if (typeof N !== 'function' || typeof N.requestPermission !== 'function') return;
  const ask = N.requestPermission;
  const permission = Object.getOwnPropertyDescriptor(N, 'permission');
  if (!permission || typeof permission.get !== 'function') return;
  const read = permission.get;
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  Object.defineProperty(N, 'requestPermission', {
    configurable: true,
    writable: true,
    value: function requestPermission(callback) {
      return apply(then, apply(ask, N, []), [
        () => {
          const state = apply(read, N, []);
          if (typeof callback === 'function') callback(state);
          return state;
        },
      ]);
    },
  });
})();
