// Marks where the find bar's text appears in the document with a highlight
// of the shell's own (find_marks_style paints it legibly on light and dark
// pages alike); an empty text takes the marks away. The engine's own marks
// keep the page's text colour, which on a dark page is light text on yellow.
// Runs in the shell's own script world as the body of a function of `text`,
// `caseSensitive` and `max` (at most that many matches are marked); it
// changes nothing of the page's document or styles. Returns how many
// matches it marked.
const name = 'kelmora-find-match';
if (typeof CSS === 'undefined' || !CSS.highlights || typeof Highlight !== 'function') return 0;
CSS.highlights.delete(name);
if (typeof text !== 'string' || text.length === 0) return 0;
const root = document.body || document.documentElement;
if (!root) return 0;
const fold = s => (caseSensitive ? s : s.toLowerCase());
const skipped = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'TITLE']);
const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
  acceptNode: node =>
    node.parentElement && skipped.has(node.parentElement.tagName) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
});
// The document's text in one string, and where each text node starts in it,
// so that a match may run across elements as the engine's does.
const nodes = [];
const starts = [];
let all = '';
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  nodes.push(node);
  starts.push(all.length);
  all += node.data;
}
const haystack = fold(all);
const needle = fold(text);
// A change of case that changes the length would shift every position.
if (haystack.length !== all.length || needle.length === 0) return 0;
const nodeAt = offset => {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid] <= offset) low = mid;
    else high = mid - 1;
  }
  return low;
};
const ranges = [];
for (let at = haystack.indexOf(needle); at !== -1 && ranges.length < max; at = haystack.indexOf(needle, at + needle.length)) {
  const first = nodeAt(at);
  const last = nodeAt(at + needle.length - 1);
  const range = document.createRange();
  range.setStart(nodes[first], at - starts[first]);
  range.setEnd(nodes[last], at + needle.length - starts[last]);
  ranges.push(range);
}
if (ranges.length) CSS.highlights.set(name, new Highlight(...ranges));
return ranges.length;
