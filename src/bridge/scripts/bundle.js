// The per-web-view bundle: one function scope running the prototype freeze
// (when configured), the pattern, the dispatcher, the core and the event
// dispatch, in this order. Each slot holds a complete rendered script.
;(function () {
  __RAW_freeze_prototype__;
  __RAW_pattern_script__;
  __RAW_ipc_script__;
  __RAW_core_script__;
  __RAW_event_initialization_script__;
})();
