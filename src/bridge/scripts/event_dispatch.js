// The function through which the shell delivers an event to the listeners a
// page registered: the shell evaluates a call of it with the event data and
// the ids of the listeners that should receive it.
;(function () {
  // Taken at document start; the loop below goes by index, not through the
  // page's array iterator.
  const runCallback = window.__SHELL_INTERNALS__.runCallback;

  function dispatchEvent(eventData, ids) {
    const registry = window.__internal_unstable_listeners_object_id__;
    const listeners = (registry && registry[eventData.event]) || [];
    for (let i = 0; i < ids.length; i++) {
      const id = ids[i];
      const listener = listeners[id];
      if (listener) {
        eventData.id = id;
        runCallback(listener.handlerId, eventData);
      }
    }
  }

  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', { value: dispatchEvent });
})();
