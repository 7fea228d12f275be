// Removes the page callback of one registered event listener. The registry
// entry itself stays; only its callback goes.
function unregisterListener(event, eventId) {
  const registry = window.__internal_unstable_listeners_object_id__;
  const listeners = registry ? registry[event] : undefined;
  const listener = listeners ? listeners[eventId] : undefined;
  if (listener) {
    window.__SHELL_INTERNALS__.unregisterCallback(listener.handlerId);
  }
}
