// The function through which the shell delivers an event to the listeners a
// page registered: the shell evaluates a call of it with the event data and
// the ids of the listeners that should receive it.
;(function () {
  function dispatchEvent(eventData, ids) {
    const registry = window.__internal_unstable_listeners_object_id__;
    const listeners = (registry && registry[eventData.event]) || [];
    for (const id of ids) {
      const listener = listeners[id];
      if (listener) {
        eventData.id = id;
        window.__SHELL_INTERNALS__.runCallback(listener.handlerId, eventData);
      }
    }
  }

  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', { value: dispatchEvent });
})();
