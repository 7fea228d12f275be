// Recording backend (in progress).
