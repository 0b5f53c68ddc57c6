// The history page's own script. The program hands it values only (JSON
// literals); every entry is built here from text nodes, so a peer's text
// never becomes markup. The few objects the program offers ("utils",
// "themeManager", the service facades) check what they are asked.

var relationDatabaseAttribute = "database";
var globalServiceMap = {};
var coalescedHTML = null;
var themeSuffix = "hestra";
// What tests and the program read of the batching.
var pageStats = { flushes: 0, appends: 0, firstAppendAt: 0, lastAppendAt: 0, lastFlushAt: 0,
                  longestSliceMs: 0, longestSliceEntries: 0 };

// Appended entries are laid out together: one flush 25 ms after the last
// append, or at the next turn of the event loop once more entries wait
// than one slice holds. A flush lays out one slice, sized by time so that
// its layout costs the page about sliceBudgetMs (a slice of a long history
// cost 70-260 ms at 400 entries); what is left goes on in the next turn,
// so the window stays live while a long history arrives.
var sliceBudgetMs = 30;
var sliceLimits = { least: 20, most: 400 };

function CoalescedHTML() {
  this.waiting = [];
  this.head = 0;
  this.timer = null;
  this.soon = false;
  this.sliceSize = sliceLimits.least;  // the first slice also pays for the page's first layout
  this.group = null;
  this.groupCount = 0;
  this.coalescing = false;
  this.shouldScroll = undefined;
  this.lastDay = null;  // the day of the last entry placed
}

CoalescedHTML.prototype.waitingCount = function () { return this.waiting.length - this.head; };

// What the program reads before it hands over more stored rows.
function waitingEntries() { return coalescedHTML === null ? 0 : coalescedHTML.waitingCount(); }

CoalescedHTML.prototype.append = function (node, shouldScroll) {
  var now = Date.now();
  if (!this.coalescing) pageStats.firstAppendAt = now;
  pageStats.lastAppendAt = now;
  pageStats.appends += 1;
  this.waiting.push(node);
  if (shouldScroll && this.shouldScroll === undefined) this.shouldScroll = true;
  this.coalesce();
};

CoalescedHTML.prototype.coalesce = function () {
  this.coalescing = true;
  if (this.soon) return;
  this.soon = this.waitingCount() > this.sliceSize;
  this.schedule(this.soon ? 0 : 25);
};

CoalescedHTML.prototype.schedule = function (delay) {
  var self = this;
  if (this.timer !== null) window.clearTimeout(this.timer);
  this.timer = window.setTimeout(function () { self.output(); }, delay);
};

CoalescedHTML.prototype.output = function () {
  this.timer = null;
  var started = Date.now();
  var count = Math.min(this.waitingCount(), this.sliceSize);
  var container = document.getElementById("HistoryItem");
  for (var placed = 0; placed < count;) placed += this.fillGroup(container, count - placed);
  alignChat(this.shouldScroll === true);
  // Reading the height lays the slice out now, inside the time measured.
  if (container.offsetHeight >= 0 && count >= sliceLimits.least) this.resize(count, Date.now() - started);
  this.shouldScroll = undefined;
  pageStats.flushes += 1;
  pageStats.lastFlushAt = Date.now();
  if (pageStats.lastFlushAt - started > pageStats.longestSliceMs) {
    pageStats.longestSliceMs = pageStats.lastFlushAt - started;
    pageStats.longestSliceEntries = count;
  }
  if (this.waitingCount() > 0) {
    this.schedule(0);
    return;
  }
  this.waiting = [];
  this.head = 0;
  this.soon = false;
  this.coalescing = false;
};

// Entries stand in groups of at most groupSize: a slice laid out then
// walks one group's entries and the list of groups, not every entry shown
// (laid out in one container, 20,000 entries took 97 s, 10,000 took 12 s).
var groupSize = 200;

// Moves up to count waiting entries into the last group, opening a new
// one when it is full; answers how many it moved.
CoalescedHTML.prototype.fillGroup = function (container, count) {
  if (this.group === null || this.group.parentNode !== container || this.groupCount >= groupSize) {
    this.group = document.createElement("div");
    this.group.className = "entry_group";
    this.groupCount = 0;
    container.appendChild(this.group);
  }
  var moved = Math.min(count, groupSize - this.groupCount);
  var nodes = document.createDocumentFragment();
  var stored = null;
  for (var i = 0; i < moved; ++i) {
    var waiting = this.waiting[this.head];
    this.waiting[this.head++] = null;  // the page holds it now, not the queue
    if (typeof waiting === "function") {
      var node = waiting();
      if (node) this.placeInItsDay(node, stored = stored || document.createDocumentFragment());
    } else if (waiting) {
      if (stored !== null) nodes.appendChild(storedCopy(stored));
      stored = null;
      this.placeInItsDay(waiting, nodes);
    }
  }
  if (stored !== null) nodes.appendChild(storedCopy(stored));
  this.group.appendChild(nodes);
  this.groupCount += moved;
  return moved;
};

// Stored entries go in as a copy of the ones built: every node the script
// made keeps its script object for as long as it is in the page, and a
// long history's million of them made each collection of the script's
// heap hold the event loop for 200-350 ms. The copy's nodes have none;
// what the page does with them it does through delegated clicks.
function storedCopy(built) {
  var copy = built.cloneNode(true);
  var previews = copy.querySelectorAll("img[data-preview]");
  for (var i = 0; i < previews.length; ++i) showPreview(previews[i]);
  var avatars = copy.querySelectorAll("img[data-avatar]");
  for (var j = 0; j < avatars.length; ++j) showAvatar(avatars[j]);
  return copy;
}

// Entries are placed in order, so a day's banner goes before its first
// entry only: one banner a day, whatever service each entry was.
CoalescedHTML.prototype.placeInItsDay = function (node, into) {
  var day = node.getAttribute("data-day");
  if (day && day !== this.lastDay) {
    into.appendChild(element("div", { "class": "day" }, [element("span", {}, [day])]));
    this.lastDay = day;
  }
  into.appendChild(node);
};

CoalescedHTML.prototype.cancel = function () {
  if (this.timer !== null) window.clearTimeout(this.timer);
  this.timer = null;
};

CoalescedHTML.prototype.resize = function (count, spentMs) {
  var size = Math.round(count * sliceBudgetMs / Math.max(spentMs, 1));
  this.sliceSize = Math.max(sliceLimits.least, Math.min(sliceLimits.most, size));
};

function nearBottom() {
  return document.body.scrollTop >= document.body.offsetHeight - window.innerHeight * 1.2;
}

function scrollToBottom() {
  document.body.scrollTop = document.body.offsetHeight;
}

// Whether the view shows the timeline's end, as the reader (or a scroll to
// the end) left it: an entry at the end that grows after it was scrolled
// to (a note added, its text wrapped anew, its buttons laid out again)
// keeps the end in sight, and a reader further up stays where they are.
var followsEnd = true;
window.onscroll = function () {
  followsEnd = document.body.scrollTop >= document.body.scrollHeight - window.innerHeight - 1;
};

function keepEndInSight() {
  if (followsEnd) scrollToBottom();
}

// A change to a shown entry, with the end kept in sight at once: left to
// the layout that follows, the scroll came after the entry was drawn where
// it stood before, and a click aimed at it missed.
function thenKeepEnd(change) {
  return function () {
    change.apply(null, arguments);
    keepEndInSight();
  };
}

function alignChat(shouldScroll) {
  var container = document.getElementById("HistoryItem");
  if (window.innerHeight > 0) {
    // offsetTop counts the shift given last time: measured with it, every
    // second call took the entries back to the top.
    var shift = container.style.position === "relative" ? parseInt(container.style.top, 10) || 0 : 0;
    var gap = window.innerHeight - container.offsetHeight - (container.offsetTop - shift);
    if (gap > 0) {
      container.style.position = "relative";
      container.style.top = gap + "px";
    } else {
      container.style.position = "static";
    }
  }
  if (shouldScroll) scrollToBottom();
}

function initStyle() {
  alignChat(true);
  listenToCalls();
  listenToTransfers();
  if (coalescedHTML === null) coalescedHTML = new CoalescedHTML();
  if (typeof themeManager !== "undefined") themeManager.themeChanged.connect(setThemeSuffix);
  window.setTimeout(warmUpEntryStyles, 0);
}

// The first layout of an entry's styles (its fonts, weights and sizes, its
// icons) cost the first slice of a history 70-350 ms for 20 entries: an
// entry of each style is laid out once, out of sight, in a turn of its own
// after the page's load, and taken away again.
function warmUpEntryStyles() {
  var frame = storedFrame(0, { day: "Thursday 1 January 2026", time: "9:00 am" }, "icon voip", true);
  frame.body.appendChild(element("p", { "class": "title" }, ["Call"]));
  var text = callText([element("b", {}, ["Bob"])], "Call ended", "0 s");
  text.appendChild(element("span", { "class": "filesize" }, ["1 KB"]));
  frame.body.appendChild(text);
  var sample = element("div", { "class": "widgets_container", style: "position: absolute; left: -10000px;" },
                       [finish(frame)]);
  document.body.appendChild(sample);
  if (sample.offsetHeight >= 0) document.body.removeChild(sample);  // read to lay it out now
}

window.onresize = function () { alignChat(true); };

// The program's sentence for a period that brought no entry, shown once
// its rows are all in; the first entry that comes takes it away.
function noteIfEmpty(sentence) {
  var empty = waitingEntries() === 0 && document.querySelector("#HistoryItem .widget, #DBHistoryItem .widget") === null;
  showNote(empty ? String(sentence) : "");
}

// The entries stand at the page's foot below it: shown or hidden, the
// note moves them, so they are placed again.
function showNote(sentence) {
  var note = document.getElementById("EmptyNote");
  if (note.textContent === sentence) return;
  note.textContent = sentence;
  note.style.display = sentence === "" ? "none" : "block";
  alignChat(false);
}

function appendNode(node) {
  showNote("");
  if (coalescedHTML === null) coalescedHTML = new CoalescedHTML();
  var shouldScroll = coalescedHTML.shouldScroll !== undefined ? coalescedHTML.shouldScroll : nearBottom();
  coalescedHTML.append(node, shouldScroll);
}

// Markup the program made itself (emoticon pictures in a chat line): read
// in a document that runs and loads nothing, and copied back keeping only
// text, a few plain elements, their classes and pictures from qrc:.
var allowedTags = { DIV: 1, SPAN: 1, P: 1, BR: 1, B: 1, I: 1, IMG: 1 };
var droppedTags = { SCRIPT: 1, STYLE: 1, IFRAME: 1, OBJECT: 1, EMBED: 1 };

function cleanCopy(node) {
  if (node.nodeType === 3) return document.createTextNode(node.nodeValue);
  if (node.nodeType !== 1 || droppedTags[node.tagName]) return document.createTextNode("");
  if (node.tagName === "IMG" && (node.getAttribute("src") || "").indexOf("qrc:/") !== 0) {
    return document.createTextNode("");
  }
  var copy = allowedTags[node.tagName] ? document.createElement(node.tagName) : document.createDocumentFragment();
  if (allowedTags[node.tagName] && node.getAttribute("class")) copy.setAttribute("class", node.getAttribute("class"));
  if (node.tagName === "IMG") copy.setAttribute("src", node.getAttribute("src"));
  for (var child = node.firstChild; child; child = child.nextSibling) copy.appendChild(cleanCopy(child));
  return copy;
}

function safeMarkup(markup) {
  var inert = document.implementation.createHTMLDocument("");
  inert.body.innerHTML = markup;
  var out = document.createDocumentFragment();
  for (var child = inert.body.firstChild; child; child = child.nextSibling) out.appendChild(cleanCopy(child));
  return out;
}

function appendMessage(markup) {
  appendNode(element("div", {}, [safeMarkup(markup)]));
}

// A new period's rows come to an empty page, as after a fresh load, with
// no entry still waiting for its slice.
function resetTimeline() {
  if (coalescedHTML !== null) coalescedHTML.cancel();
  coalescedHTML = new CoalescedHTML();
  liveLines = {};
  showNote("");
  $("#HistoryItem, #DBHistoryItem").empty();
  alignChat(true);
}

function clearTimeline() {
  $("div[rel='" + relationDatabaseAttribute + "']").remove();
}

function setThemeSuffix(suffix) {
  var old = themeSuffix;
  themeSuffix = String(suffix);
  $(".date").removeClass("date_" + old).addClass("date_" + themeSuffix);
  $(".content").removeClass("content_" + old).addClass("content_" + themeSuffix);
}

function fileName(path) {
  var text = String(path);
  return text.substring(text.lastIndexOf("/") + 1);
}

// An element with its attributes and children, made by the DOM itself: a
// child that is no node becomes a text node, never markup. (Made through jQuery, an
// entry's frame alone cost 0.2 ms, most of a long history's rebuild.)
function element(tag, attributes, children) {
  var node = document.createElement(tag);
  for (var name in attributes) {
    if (attributes.hasOwnProperty(name)) node.setAttribute(name, attributes[name]);
  }
  for (var i = 0; children && i < children.length; ++i) {
    var child = children[i];
    node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// The frame every entry but a chat line shares: a bar with its time and a
// body with its icon. when: the entry's day (its banner's text, once a
// day) and time of day, as the program writes them.
function entryFrame(attributes, when, iconClass) {
  attributes["data-day"] = String(when.day);
  var entry = element("div", attributes);
  entry.appendChild(element("div", { "class": "date date_" + themeSuffix }, [element("div", {}, [String(when.time)])]));
  var body = element("div", { "class": "content content_" + themeSuffix }, [element("span", { "class": iconClass })]);
  entry.appendChild(body);
  return { entry: entry, body: body };
}

// A stored entry names its history id in data-id, not in an element id:
// the engine keeps every element id of a page in a table that doubles as
// it fills, and at some 65,000 stored entries its last doubling alone
// held the window for a quarter of a second. Nothing looks a stored
// entry up by its id; a live one keeps its id, "_" and the handle, while
// its service runs (below).
function storedFrame(id, when, iconClass, database) {
  return entryFrame(storedAttributes(id, database, "widget"), when, iconClass);
}

function storedAttributes(id, database, classes) {
  var attributes = { "class": classes, "data-id": String(id) };
  if (database) attributes.rel = relationDatabaseAttribute;
  return attributes;
}

function finish(frame) {
  frame.body.appendChild(element("br", { "class": "clear" }));
  return frame.entry;
}

// A stored entry is built when its slice is laid out: built at once, the
// entries of a long history waiting for their slices filled the script's
// heap, and its garbage collections held the event loop for up to a second.
function builtInItsSlice(build) {
  return function () {
    var args = arguments;
    appendNode(function () { return build.apply(null, args); });
  };
}

// What a call or a transfer came to reads the same live and stored: the
// words come from the program's one table (utils.callOutcome,
// utils.transferOutcome), by the stored state and the direction.
function isOutgoing(direction) { return Number(direction) === 1 || direction === true; }
// A call that never connected, to show it as missed or unanswered; only
// one that connected has a duration to show.
var callNotConnected = 7;
var callEndedConnected = 6;

function callDurationText(status, milliseconds) {
  return Number(status) === callEndedConnected ? utils.formatTime(milliseconds) : "";
}

// What a call's entry says, live and stored alike, in a column of its own
// beside the entry's pictures: a heading when the entry has one, the
// status, and a line of details, the duration (when there is one) and the
// keys pressed each in a box of its own.
function callText(heading, status, duration) {
  var text = element("div", { "class": "call_text" });
  if (heading.length) text.appendChild(element("p", { "class": "call_heading" }, heading));
  text.appendChild(element("p", { "class": "status" }, [status]));
  var details = element("p", { "class": "call_details" });
  if (duration) details.appendChild(durationBox(duration));
  text.appendChild(details);
  return text;
}

function durationBox(duration) {
  return element("span", { "class": "duration" },
                 [element("img", { src: drawing("call-duration"), "class": "duration_icon" }), duration]);
}

// The program's drawing of that name (its icon theme, compiled in).
function drawing(name) { return "qrc:/icons/ostrel/scalable/" + name + ".svg"; }

function directionPicture(outgoing, status) {
  var missed = Number(status) === callNotConnected;
  var name = outgoing ? (missed ? "call-missed-outgoing" : "call-outgoing") : (missed ? "call-missed-incoming" : "call-incoming");
  return element("img", { src: drawing(name), style: "width: 16px; height: 16px;", "class": "direction" });
}

// A stored file's Open button, clicked through the page's one listener.
function openButton(id) {
  return element("button", { "class": "open_file", "data-history": String(id) }, ["Open"]);
}

document.addEventListener("click", function (event) {
  var target = event.target;
  if (target.className === "open_file") utils.openFile(Number(target.getAttribute("data-history")));
});

// A contact's picture: the page's own, or the contact's photo, which the
// application draws into the entry's copy (the page loads nothing but its
// own resources); a photo without a source of its own, which would take
// its place once loaded.
function contactAvatar(id, photo) {
  return element("img", photo ? { "class": "user_avatar", "data-avatar": String(id) }
                              : { "class": "user_avatar", src: drawing("avatar") });
}

function showAvatar(img) {
  var picture = utils.getContactPicture(Number(img.getAttribute("data-avatar")));
  if (picture && picture.width > 0 && picture.assignToHTMLImageElement) picture.assignToHTMLImageElement(img);
  else img.setAttribute("src", drawing("avatar"));
}

// A chat line: ours to the right, theirs to the left, each in its own
// colour, headed by its sender's name and its time; ours also say how far
// they got, as their receipts come (chatLineChanged). A line the sender
// refused (state 2) reads as not sent, with the reason when there is one.
var chatStateTexts = { 1: "Sent", 4: "Delivered", 5: "Read", 6: "Not delivered" };
var chatStateClasses = { 4: "delivered", 5: "read", 6: "failed" };
// The receipt of each live line of ours, by its stored line's id: a line
// still waiting for its slice is not in the document yet.
var liveLines = {};

// note: why a line will not arrive, when it is known.
function receiptText(receipt, state, note) {
  var s = Number(state);
  var text = chatStateTexts[s] || "";
  receipt.className = "receipt " + (chatStateClasses[s] || "");
  receipt.textContent = text && note ? text + ": " + note : text;
}

// line: sender, outgoing, state, lineId (its stored row, 0 for none),
// text (a text or nodes of the program's own markup), note.
function chatLine(attributes, when, line) {
  attributes["class"] += " chat_line " + (line.outgoing ? "ours" : "theirs");
  attributes["data-day"] = String(when.day);
  if (Number(line.lineId) > 0) attributes["data-line"] = String(Number(line.lineId));
  var stamp = element("span", { "class": "stamp" }, [element("span", { "class": "time" }, [String(when.time)])]);
  var head = element("div", { "class": "line_head" }, [element("span", { "class": "sender" }, [line.sender]), stamp]);
  if (line.outgoing) {
    var receipt = element("span", { "class": "receipt" });
    receiptText(receipt, line.state, line.note);
    stamp.appendChild(receipt);
    if (line.live && Number(line.lineId) > 0) liveLines[Number(line.lineId)] = receipt;
  }
  var body = element("div", { "class": "content content_" + themeSuffix }, [head]);
  if (line.avatar) body.insertBefore(line.avatar, head);
  if (Number(line.state) === 2) {
    body.appendChild(element("p", { "class": "status failed" }, [line.note ? "Not sent: " + line.note : "Not sent"]));
  }
  body.appendChild(element("p", { "class": "text" }, [line.text]));
  return element("div", attributes, [body]);
}

// A receipt of a line of ours (state 4, 5 or 6), shown on the line where
// it stands, live or read back from the store; note as receiptText's.
var chatLineChanged = thenKeepEnd(function (lineId, state, note) {
  var id = Number(lineId);
  if (liveLines.hasOwnProperty(id)) receiptText(liveLines[id], state, note);
  var stored = document.querySelectorAll('[data-line="' + id + '"] .receipt');
  for (var i = 0; i < stored.length; ++i) receiptText(stored[i], state, note);
});

// photo: on the history tab, whose rows are of many contacts, whether the
// line's contact has a photo of its own (its picture heads the line).
var addHistoryChatWidget = builtInItsSlice(function (id, when, message, outgoing, status, sender, lineId, photo) {
  return chatLine(storedAttributes(id, true, "widget"), when,
                  { sender: sender, outgoing: Number(outgoing) === 1, state: status, lineId: lineId, text: String(message),
                    avatar: photo === undefined ? null : contactAvatar(id, Number(photo) === 1) });
});

var addHistoryVoIPWidget = builtInItsSlice(function (id, when, durationMilliSecond, status, direction, cssSuffix) {
  var frame = storedFrame(id, when, "icon voip", true);
  frame.body.appendChild(element("p", { "class": "title" }, [directionPicture(isOutgoing(direction), status), "  Call"]));
  frame.body.appendChild(callText([], utils.callOutcome(Number(status), isOutgoing(direction)),
                                  callDurationText(status, durationMilliSecond)));
  return finish(frame);
});

function addFileEntry(id, when, path, size, status, direction, kind, title, contact, photo) {
  var outcome = utils.transferOutcome(kind === "image_share", Number(status), isOutgoing(direction));
  if (!outcome) return null;
  var frame = storedFrame(id, when, contact === undefined ? "icon " + kind : "icon_beside_user_avatar " + kind,
                         kind === "file_transfer");
  var body = frame.body;
  var arrived = Number(status) === 4;
  if (contact !== undefined) {
    body.insertBefore(contactAvatar(id, photo), body.firstChild);
    body.appendChild(element("p", {}, arrived ? [contact, openButton(id)] : [contact]));
    body.appendChild(element("span", { "class": "status" }, [outcome]));
  } else {
    body.appendChild(element("p", { "class": "title" }, [title]));
    if (arrived) {
      if (kind === "image_share") body.appendChild(previewPicture(id));
      body.appendChild(element("span", { "class": "buttons" }, [openButton(id)]));
      body.classList.add("buttons_anchor");
      if (kind === "image_share") body.appendChild(element("span", { "class": "preview_space" }));
    }
  }
  body.appendChild(element("p", {}, [fileName(path), element("span", { "class": "filesize" }, [utils.formatFileSize(size)])]));
  if (contact === undefined) body.appendChild(element("span", { "class": "status" }, [outcome]));
  return finish(frame);
}

// A stored picture is drawn into its copy's element (a copy has none of
// the picture given to the element it was made from).
function previewPicture(id) {
  return element("img", { "class": "preview", "data-preview": String(id) });
}

function showPreview(img) {
  var picture = utils.getPixmapFromFile(Number(img.getAttribute("data-preview")));
  if (picture && picture.assignToHTMLImageElement) picture.assignToHTMLImageElement(img);
}

var addHistoryFileTransferWidget = builtInItsSlice(function (id, when, filePath, fileSize, status, direction) {
  return addFileEntry(id, when, filePath, fileSize, status, direction, "file_transfer", "File transfer");
});

var addHistoryImageShareWidget = builtInItsSlice(function (id, when, imagePath, imageSize, status, direction) {
  return addFileEntry(id, when, imagePath, imageSize, status, direction, "image_share", "Image share");
});

var addHistoryVoIPWidgetWithContact = builtInItsSlice(function (id, when, durationMilliSecond, status, contact, direction, imagePath, cssSuffix) {
  var frame = storedFrame(id, when, "icon voip", true);
  var picture = String(imagePath || "");
  frame.body.appendChild(element("span", { "class": "image_cont" },
                                 [contactAvatar(id, picture !== "" && picture.indexOf("qrc:/") !== 0)]));
  var who = element("b", {}, [directionPicture(isOutgoing(direction), status), "  " + contact]);
  var text = callText([who], utils.callOutcome(Number(status), isOutgoing(direction)),
                      callDurationText(status, durationMilliSecond));
  text.classList.add("beside_avatar");
  frame.body.appendChild(text);
  return finish(frame);
});

var addHistoryFileTransferWidgetWithContact = builtInItsSlice(function (id, when, filePath, fileSize, status, contact, direction, photo) {
  return addFileEntry(id, when, filePath, fileSize, status, direction, "file_transfer", "", contact, photo);
});

var addHistoryImageShareWidgetWithContact = builtInItsSlice(function (id, when, imagePath, imageSize, status, contact, direction, photo) {
  return addFileEntry(id, when, imagePath, imageSize, status, direction, "image_share", "", contact, photo);
});

// A live entry: entry.handle, entry.kind ("chat", "notice", "voip",
// "file_transfer", "image_share"), entry.when, entry.title,
// entry.direction (1 outgoing), for a chat line entry.markup
// (program-made, cleaned), entry.sender, entry.state, entry.line (its
// stored row) and entry.note (why it was not sent), for a notice
// entry.text, and entry.path and entry.size for a transfer. The objects that
// follow the service afterwards find it by its id, "_" and the handle.
var liveContents = {
  voip: function (entry, body) {
    var outgoing = Number(entry.direction) === 1;
    var contents = callText([], outgoing ? "Dialling…" : "Incoming call…", "");
    contents.classList.add("voip_contents");
    if (outgoing) {
      var end = element("span", { "class": "voip_icon end_call" });
      end.addEventListener("click", function () { rcsVoipCtrl.endVoIPCall(entry.handle); });
      contents.insertBefore(end, contents.firstChild);
    }
    body.appendChild(contents);
  },
  file_transfer: function (entry, body) { transferBlock(entry, body, function () { rcsFileTransferCtrl.endFileTransferRequest(entry.handle); }); },
  image_share: function (entry, body) { transferBlock(entry, body, function () { rcsImageShareCtrl.endImageShare(entry.handle); }); }
};

function transferBlock(entry, body, cancel) {
  var cancelButton = element("button", {}, ["Cancel"]);
  cancelButton.addEventListener("click", cancel);
  var progress = element("div", { "class": "progress_container" }, [
    element("span", { "class": "progress" }, [element("span", { "class": "indicator", style: "width: 0%;" })]),
    element("span", { "class": "buttons" }, [cancelButton])]);
  body.classList.add("buttons_anchor");
  var named = element("p", {}, [fileName(entry.path), element("span", { "class": "filesize" }, [utils.formatFileSize(entry.size)])]);
  body.appendChild(element("div", { "class": "filetransfer_contents" },
                           [named, element("span", { "class": "status" }, ["Connecting…"]), progress]));
}

// entry.summary: a line of the conversation's own list, its title and
// entry.markup only.
function appendLiveEntry(entry) {
  var kind = String(entry.kind);
  var summary = Number(entry.summary) === 1;
  if (kind === "chat" && !summary) {
    appendNode(liveChatLine(entry));
    return;
  }
  if (kind === "notice") {
    appendNode(notice(entry.when, String(entry.text || "")));
    return;
  }
  if (!summary && !liveContents.hasOwnProperty(kind)) return;
  var frame = entryFrame({ "class": "widget", id: "_" + entry.handle }, entry.when, "icon " + kind);
  var title = element("p", { "class": "title" });
  if (kind === "voip" && !summary) {
    title.appendChild(directionPicture(Number(entry.direction) === 1, 0));
    title.appendChild(document.createTextNode("  "));
  }
  title.appendChild(document.createTextNode(entry.title || ""));
  frame.body.appendChild(title);
  if (summary) frame.body.appendChild(element("p", {}, [safeMarkup(String(entry.markup || ""))]));
  else liveContents[kind](entry, frame.body);
  appendNode(finish(frame));
  if (kind === "voip" && !summary) followCall(entry, $(frame.entry));
  if (liveTransfers.hasOwnProperty(kind) && !summary) followTransfer(kind, entry, $(frame.entry));
}

// A notice of the program's own (who joined a group, how a line fared):
// across the page, in its own quiet look, with no sender and no bubble.
function notice(when, text) {
  return element("div", { "class": "widget notice", "data-day": String(when.day) },
                 [element("p", {}, [element("span", { "class": "time" }, [String(when.time)]), text])]);
}

function liveChatLine(entry) {
  var attributes = { "class": "widget" };
  if (Number(entry.handle) > 0) attributes.id = "_" + entry.handle;
  return chatLine(attributes, entry.when,
                  { sender: String(entry.sender || ""), outgoing: Number(entry.direction) === 1, state: entry.state,
                    lineId: entry.line, text: safeMarkup(String(entry.markup || "")), note: entry.note, live: true });
}

// A shown call follows what the program reports of it: the status line,
// the hold and mute buttons once connected, and the running time. What it
// came to ("outcome", its stored state) and how long it lasted
// ("duration", the stored one) come as the program stores them, before or
// after its end: the entry then reads as it will after a restart.
var liveCalls = {};
// Calls over whose outcome may still come, by handle.
var endedCalls = {};

function callIcon(name, handle, click) {
  return $("<span>", { "class": "voip_icon " + name }).on("click", function () { click(handle); });
}

function callButton(name, label, handle, click) {
  return $("<span>", { "class": "voip_button " + name }).text(label).on("click", function () { click(handle); });
}

function callConnected(call, contents) {
  if (call.connected) return;
  call.connected = true;
  contents.find(".end_call").remove();
  contents.prepend(callIcon("end_call", call.handle, function (h) { rcsVoipCtrl.endVoIPCall(h); }),
                   callButton("hold", "Hold", call.handle, function (h) {
                     if (call.onHold) rcsVoipCtrl.resumeVoIPCall(h); else rcsVoipCtrl.holdVoIPCall(h);
                   }),
                   callButton("mute", "Mute", call.handle, function (h) {
                     if (call.muted) rcsVoipCtrl.unmuteVoIPCall(h); else rcsVoipCtrl.muteVoIPCall(h);
                     call.muted = !call.muted;
                     contents.find(".mute").toggleClass("pushed", call.muted);
                   }));
  showDuration(contents, 0);
  call.timer = window.setInterval(function () {
    call.duration += 1000;
    showDuration(contents, call.duration);
  }, 1000);
}

// The duration leads the details line, before any keys.
function showDuration(contents, milliseconds) {
  var shown = contents.find(".duration");
  if (shown.length === 0) contents.find(".call_details").prepend(shown = $(durationBox(" ")));
  shown.contents().last()[0].nodeValue = utils.formatTime(milliseconds);
}

// The ringing tone while the callee's phone rings, the busy tone once when
// the call is refused (callRefused); both are the program's sounds, and
// silent once the call is answered or over.
function callSounds(ringing) {
  soundBusy.stop();
  if (ringing) soundRinging.play(); else soundRinging.stop();
}

// Until its outcome comes, an ended call says only that it is over.
function callEnded(call, entry) {
  callSounds(false);
  var contents = entry.find(".voip_contents");
  contents.find(".end_call, .hold, .mute").remove();
  if (!call.outcome) contents.find(".status").text("");
  if (call.timer) window.clearInterval(call.timer);
  call.timer = null;
  entry.attr("rel", relationDatabaseAttribute);
  entry.removeAttr("id");
  delete liveCalls[call.handle];
  endedCalls[call.handle] = call;
}

function callRefused(call, entry) {
  callEnded(call, entry);
  soundBusy.play();
}

// The stored outcome, in the stored entry's words; the stored duration.
function callOutcome(call, entry, contents, state) {
  call.outcome = true;
  contents.find(".status").text(utils.callOutcome(state, call.outgoing));
}

function callDuration(call, entry, contents, milliseconds) {
  if (call.timer) window.clearInterval(call.timer);
  call.timer = null;
  showDuration(contents, milliseconds);
}

var callStates = {
  created: function (call, entry, contents) { contents.find(".status").text("Calling…"); },
  ringing: function (call, entry, contents) {
    contents.find(".status").text("Ringing…");
    callSounds(true);
  },
  connected: function (call, entry, contents) {
    callSounds(false);
    contents.find(".status").text("");
    call.onHold = false;
    contents.find(".hold").show().removeClass("pushed");
    callConnected(call, contents);
  },
  hold: function (call, entry, contents) {
    call.onHold = true;
    contents.find(".hold").addClass("pushed");
    contents.find(".status").text("Call on local hold");
  },
  remoteHold: function (call, entry, contents) {
    call.onHold = true;
    contents.find(".hold").hide();
    contents.find(".status").text("Call on remote hold");
  },
  resumed: function (call, entry, contents) {
    call.onHold = false;
    contents.find(".hold").show().removeClass("pushed");
    contents.find(".status").text("");
  },
  // Its sound devices are the null one (no sound card): said once, in the
  // call's column under its details, the buttons staying where they are.
  silent: function (call, entry, contents) {
    if (contents.find(".call_note").length) return;
    contents.append($("<p>", { "class": "call_note" }).text("No sound card: this call carries silence both ways."));
  },
  key: function (call, entry, contents, code) {
    call.keys = (call.keys || "") + "0123456789*#".charAt(code);
    var shown = contents.find(".keys");
    if (!shown.length) shown = $("<span>", { "class": "keys" }).appendTo(contents.find(".call_details"));
    shown.text("Keys: " + call.keys);
  },
  rejected: callRefused,
  busy: callRefused,
  unreachable: callRefused,
  cancelled: callEnded,
  ended: callEnded,
  outcome: callOutcome,
  duration: callDuration
};

// What the program reports of a call before its entry is shown waits for it.
var earlyCallReports = {};

function callChanged(handle, what, value) {
  if (!callStates.hasOwnProperty(what)) return;
  var call = liveCalls[handle];
  var ended = endedCalls[handle];
  if (!call && ended && (what === "outcome" || what === "duration")) {
    callStates[what](ended, ended.entry, ended.entry.find(".voip_contents"), Number(value));
    return;
  }
  if (!call) {
    (earlyCallReports[handle] = earlyCallReports[handle] || []).push([what, value]);
    return;
  }
  callStates[what](call, call.entry, call.entry.find(".voip_contents"), Number(value));
}

function listenToCalls() {
  if (listenToCalls.done || typeof rcsVoipCtrl === "undefined") return;
  rcsVoipCtrl.serviceChanged.connect(thenKeepEnd(callChanged));
  listenToCalls.done = true;
}

function followCall(entry, shown) {
  listenToCalls();
  liveCalls[entry.handle] = { handle: entry.handle, outgoing: Number(entry.direction) === 1, entry: shown,
                              connected: false, onHold: false, muted: false, duration: 0, outcome: false };
  var early = earlyCallReports[entry.handle] || [];
  delete earlyCallReports[entry.handle];
  for (var i = 0; i < early.length; ++i) callChanged(entry.handle, early[i][0], early[i][1]);
}

// A shown file transfer or image share follows what the program reports
// of it: the status line, the progress bar, and Cancel until it is over.
// The two kinds are kept apart: their handles come from two controllers.
var liveTransfers = { file_transfer: {}, image_share: {} };
var earlyTransferReports = { file_transfer: {}, image_share: {} };

// The reports that end a transfer before it completed; it then reads as
// its stored entry will: not sent, or not received.
var transferEnds = { terminated: 1, ended: 1, error: 1, rejected: 1, rejectedRemote: 1, cancelled: 1 };
var fileCompleted = 4;
var fileNotCompleted = 5;

function transferOutcomeText(transfer, completed) {
  return utils.transferOutcome(transfer.kind === "image_share", completed ? fileCompleted : fileNotCompleted,
                               transfer.outgoing);
}

function transferStatus(transfer, text) {
  transfer.entry.find(".filetransfer_contents .status").text(text);
}

function transferOver(transfer, status) {
  transferStatus(transfer, status);
  transfer.entry.attr("rel", relationDatabaseAttribute);
  transfer.entry.removeAttr("id");
  liveTransfers[transfer.kind][transfer.handle] = false;  // later reports change nothing
}

function showProgress(transfer, percent) {
  var width = Math.max(0, Math.min(100, Number(percent) || 0));
  transfer.entry.find(".indicator").css("width", width + "%");
}

var transferStates = {
  started: function (transfer) {
    transfer.started = true;
    transferStatus(transfer, "");
  },
  progress: showProgress,
  // The bar stays full and Cancel gives way to Open, which asks the
  // program for the file it showed under this entry's kind and handle.
  completed: function (transfer) {
    showProgress(transfer, 100);
    var open = element("button", { "class": "open_live" }, ["Open"]);
    open.addEventListener("click", function () { utils.openLiveFile(transfer.kind, transfer.handle); });
    transfer.entry.find(".progress_container .buttons").empty().append(open);
    transferOver(transfer, transferOutcomeText(transfer, true));
  },
  terminated: function (transfer) {
    transfer.entry.find(".progress_container").remove();
    transferOver(transfer, transferOutcomeText(transfer, false));
  }
};

function transferChanged(kind, handle, what, value) {
  var transfer = liveTransfers[kind][handle];
  if (transfer === false) return;
  if (!transfer) {
    (earlyTransferReports[kind][handle] = earlyTransferReports[kind][handle] || []).push([what, value]);
    return;
  }
  if (transferStates.hasOwnProperty(what)) {
    transferStates[what](transfer, value);
  } else if (transferEnds.hasOwnProperty(what)) {
    transfer.entry.find(".progress_container").remove();
    transferOver(transfer, transferOutcomeText(transfer, false));
  }
}

function listenToTransfers() {
  if (listenToTransfers.done || typeof rcsFileTransferCtrl === "undefined") return;
  rcsFileTransferCtrl.serviceChanged.connect(thenKeepEnd(function (h, what, value) {
    transferChanged("file_transfer", h, what, value);
  }));
  rcsImageShareCtrl.serviceChanged.connect(thenKeepEnd(function (h, what, value) {
    transferChanged("image_share", h, what, value);
  }));
  listenToTransfers.done = true;
}

function followTransfer(kind, entry, shown) {
  listenToTransfers();
  liveTransfers[kind][entry.handle] = { kind: kind, handle: entry.handle, entry: shown, started: false,
                                        outgoing: Number(entry.direction) === 1 };
  var early = earlyTransferReports[kind][entry.handle] || [];
  delete earlyTransferReports[kind][entry.handle];
  for (var i = 0; i < early.length; ++i) transferChanged(kind, entry.handle, early[i][0], early[i][1]);
}
