// Freezes Object.prototype before any page script runs, so that no page
// script can add or change its members.
Object.freeze(Object.prototype);
