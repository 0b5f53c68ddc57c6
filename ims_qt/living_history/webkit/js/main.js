// The history page's own script. The program hands it values only (JSON
// literals); every entry is built here from text nodes, so a peer's text
// never becomes markup. The few objects the program offers ("utils",
// "themeManager", the service facades) check what they are asked.

var relationDatabaseAttribute = "database";
var globalServiceMap = {};
var coalescedHTML = null;
var themeSuffix = "hestra";
// What tests and the program read of the batching.
var pageStats = { flushes: 0, appends: 0, firstAppendAt: 0, lastAppendAt: 0, lastFlushAt: 0 };

// Appended entries are laid out together: one flush 25 ms after the last
// append, or after 400 appends in a row.
function CoalescedHTML() {
  this.fragment = document.createDocumentFragment();
  this.timer = null;
  this.passes = 0;
  this.coalescing = false;
  this.shouldScroll = undefined;
}

CoalescedHTML.prototype.append = function (node, shouldScroll) {
  var now = Date.now();
  if (!this.coalescing) pageStats.firstAppendAt = now;
  pageStats.lastAppendAt = now;
  pageStats.appends += 1;
  this.fragment.appendChild(node);
  if (shouldScroll && this.shouldScroll === undefined) this.shouldScroll = true;
  this.coalesce();
};

CoalescedHTML.prototype.coalesce = function () {
  var self = this;
  if (this.timer !== null) window.clearTimeout(this.timer);
  this.coalescing = true;
  this.passes += 1;
  if (this.passes > 400) {
    this.output();
    return;
  }
  this.timer = window.setTimeout(function () { self.output(); }, 25);
};

CoalescedHTML.prototype.output = function () {
  if (this.timer !== null) window.clearTimeout(this.timer);
  this.timer = null;
  document.getElementById("HistoryItem").appendChild(this.fragment);
  this.fragment = document.createDocumentFragment();
  alignChat(this.shouldScroll === true);
  this.shouldScroll = undefined;
  this.coalescing = false;
  this.passes = 0;
  pageStats.flushes += 1;
  pageStats.lastFlushAt = Date.now();
};

function nearBottom() {
  return document.body.scrollTop >= document.body.offsetHeight - window.innerHeight * 1.2;
}

function scrollToBottom() {
  document.body.scrollTop = document.body.offsetHeight;
}

function alignChat(shouldScroll) {
  var container = document.getElementById("HistoryItem");
  if (window.innerHeight > 0) {
    var gap = window.innerHeight - container.offsetHeight - container.offsetTop;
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
  if (coalescedHTML === null) coalescedHTML = new CoalescedHTML();
  if (typeof themeManager !== "undefined") themeManager.themeChanged.connect(setThemeSuffix);
}

window.onresize = function () { alignChat(true); };

function appendNode(node) {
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
  appendNode($("<div>").append(safeMarkup(markup))[0]);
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

// The frame every entry shares: a date bar and a body with its icon.
function entryFrame(id, date, iconClass, stored) {
  var entry = $("<div>", { "class": "widget", id: "_" + id });
  if (stored) entry.attr("rel", relationDatabaseAttribute);
  entry.append($("<div>", { "class": "date date_" + themeSuffix }).append($("<div>").text(date)));
  var body = $("<div>", { "class": "content content_" + themeSuffix });
  body.append($("<span>", { "class": iconClass }));
  entry.append(body);
  return { entry: entry, body: body };
}

function finish(frame) {
  frame.body.append($("<br>", { "class": "clear" }));
  appendNode(frame.entry[0]);
}

function paragraph(text) { return $("<p>").text(text); }

var callStatusTexts = { 6: "Call Finished", 7: "Call Missed", 8: "Call Cancelled", 9: "Call Failed", 10: "Call Rejected" };
var fileStatusTexts = { 4: "File Sent", 5: "File Failed" };

function directionPicture(outgoing, status) {
  var missed = Number(status) === 7;
  var name = outgoing ? (missed ? "missed_outgoing" : "outgoing") : (missed ? "missed_incoming" : "incoming");
  return $("<img>", { src: "qrc:/" + name + ".png", width: 16, height: 16, "class": "direction" });
}

function openButton(id) {
  return $("<button>").text("Open").on("click", function () { utils.openFile(id); });
}

function contactAvatar(imagePath) {
  var src = String(imagePath || "");
  return $("<img>", { "class": "user_avatar", src: src.indexOf("qrc:/") === 0 ? src : "qrc:/user.png" });
}

function addHistoryChatWidget(id, date, message, direction) {
  var frame = entryFrame(id, date, "icon chat", true);
  frame.body.append(paragraph(message));
  finish(frame);
}

function addHistoryVoIPWidget(id, date, durationMilliSecond, status, direction, cssSuffix) {
  var frame = entryFrame(id, date, "icon voip", true);
  frame.body.append($("<p>", { "class": "title" }).append(directionPicture(direction, status)).append(document.createTextNode("  VoIP Call")));
  var line = $("<p>");
  line.append($("<span>", { "class": "status" }).text(callStatusTexts[status] || ""));
  line.append($("<span>", { "class": "duration" }).text(utils.formatTime(durationMilliSecond)));
  frame.body.append(line);
  finish(frame);
}

function addFileEntry(id, date, path, size, status, kind, title, contact) {
  if (!fileStatusTexts[status]) return;
  var frame = entryFrame(id, date, contact === undefined ? "icon " + kind : "icon_beside_user_avatar " + kind,
                         kind === "file_transfer");
  if (contact !== undefined) {
    frame.body.prepend(contactAvatar(""));
    frame.body.append(paragraph(contact).append(openButton(id)));
  } else {
    frame.body.append($("<p>", { "class": "title" }).text(title));
    if (Number(status) === 4) {
      if (kind === "image_share") frame.body.append(previewPicture(id));
      frame.body.append($("<span>", { "class": "buttons" }).append(openButton(id)));
      if (kind === "image_share") frame.body.append($("<span>", { "class": "preview_space" }));
    }
  }
  frame.body.append($("<p>").text(fileName(path)).append($("<span>", { "class": "filesize" }).text(utils.formatFileSize(size))));
  if (contact === undefined) frame.body.append($("<span>", { "class": "status" }).text(fileStatusTexts[status]));
  finish(frame);
}

function previewPicture(id) {
  var img = $("<img>", { "class": "preview" });
  var picture = utils.getPixmapFromFile(id);
  if (picture && picture.assignToHTMLImageElement) picture.assignToHTMLImageElement(img[0]);
  return img;
}

function addHistoryFileTransferWidget(id, date, filePath, fileSize, status, direction) {
  addFileEntry(id, date, filePath, fileSize, status, "file_transfer", "File transfer");
}

function addHistoryImageShareWidget(id, date, imagePath, imageSize, status, direction) {
  addFileEntry(id, date, imagePath, imageSize, status, "image_share", "Image Share");
}

function addHistoryChatWidgetWithContact(id, date, message, contact, direction) {
  var frame = entryFrame(id, date, "icon_beside_user_avatar chat", true);
  frame.body.prepend(contactAvatar(""));
  frame.body.append(paragraph(contact)).append($("<br>")).append(paragraph(message));
  finish(frame);
}

function addHistoryVoIPWidgetWithContact(id, date, durationMilliSecond, status, contact, direction, imagePath, cssSuffix) {
  var frame = entryFrame(id, date, "icon voip", true);
  frame.body.append($("<span>", { "class": "image_cont" }).append(contactAvatar(imagePath)));
  var who = $("<b>").append(directionPicture(direction, status)).append(document.createTextNode("  " + contact));
  frame.body.append($("<span>", { "class": "contact" }).append($("<p>").append(who)));
  frame.body.append($("<span>", { "class": "duration" })
                    .append($("<img>", { src: "qrc:/phone.png", width: 10, height: 10 }))
                    .append(document.createTextNode(" " + utils.formatTime(durationMilliSecond))));
  finish(frame);
}

function addHistoryFileTransferWidgetWithContact(id, date, filePath, fileSize, status, contact, direction) {
  addFileEntry(id, date, filePath, fileSize, status, "file_transfer", "", contact);
}

function addHistoryImageShareWidgetWithContact(id, date, imagePath, imageSize, status, contact, direction) {
  addFileEntry(id, date, imagePath, imageSize, status, "image_share", "", contact);
}

// A live entry: entry.handle, entry.kind ("chat", "voip", "file_transfer",
// "image_share"), entry.date, entry.title, entry.direction (1 outgoing),
// entry.text or entry.markup (program-made, cleaned) for a chat line, and
// entry.path and entry.size for a transfer. The objects that follow the
// service afterwards find it by its id, "_" and the handle.
var liveContents = {
  chat: function (entry, body) {
    body.append(entry.markup !== undefined ? $("<p>").append(safeMarkup(entry.markup)) : paragraph(entry.text));
  },
  voip: function (entry, body) {
    var outgoing = Number(entry.direction) === 1;
    var contents = $("<p>", { "class": "voip_contents" });
    contents.append($("<span>", { "class": "status" }).text(outgoing ? "Dialling ..." : "Incoming call ..."));
    if (outgoing) {
      contents.append($("<span>", { "class": "voip_icon end_call" })
                      .on("click", function () { rcsVoipCtrl.endVoIPCall(entry.handle); }));
    }
    body.append(contents);
  },
  file_transfer: function (entry, body) { transferBlock(entry, body, function () { rcsFileTransferCtrl.endFileTransferRequest(entry.handle); }); },
  image_share: function (entry, body) { transferBlock(entry, body, function () { rcsImageShareCtrl.endImageShare(entry.handle); }); }
};

function transferBlock(entry, body, cancel) {
  var block = $("<div>", { "class": "filetransfer_contents" });
  block.append($("<span>", { "class": "status" }).text("Connecting...."));
  var progress = $("<div>", { "class": "progress_container" });
  progress.append($("<span>", { "class": "progress" }).append($("<span>", { "class": "indicator" }).css("width", "0%")));
  progress.append($("<span>", { "class": "buttons" }).append($("<button>").text("Cancel").on("click", cancel)));
  block.append(progress);
  body.append(block);
}

// entry.summary: a line of the conversation's own list, its title and
// entry.markup only.
function appendLiveEntry(entry) {
  var kind = String(entry.kind);
  var summary = Number(entry.summary) === 1;
  if (!summary && !liveContents.hasOwnProperty(kind)) return;
  var frame = entryFrame(entry.handle, entry.date, "icon " + kind, false);
  var title = $("<p>", { "class": "title" });
  if (kind === "voip" && !summary) title.append(directionPicture(Number(entry.direction) === 1, 0)).append(document.createTextNode("  "));
  frame.body.append(title.append(document.createTextNode(entry.title || "")));
  if (summary) frame.body.append($("<p>").append(safeMarkup(String(entry.markup || ""))));
  else liveContents[kind](entry, frame.body);
  finish(frame);
  if (kind === "voip" && !summary) followCall(entry, frame.entry);
}

// A shown call follows what the program reports of it: the status line,
// the hold and mute buttons once connected, and the running time. The
// stored duration is the program's own; the count here is only shown.
var terminationTexts = ["Invalid service", "User canceled", "Session disconnected", "User is not reachable",
                        "User rejected the call", "User is busy", "User cannot support the service now",
                        "You are not allowed to use the service", "Failed to connect", "Network connection is lost",
                        "Session timout", "User deregistered", "Call associated with this service is put on hold",
                        "Call Ended", "User not found"];
var liveCalls = {};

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
  contents.append(callIcon("end_call", call.handle, function (h) { rcsVoipCtrl.endVoIPCall(h); }));
  contents.append(callButton("hold", "Hold", call.handle, function (h) {
    if (call.onHold) rcsVoipCtrl.resumeVoIPCall(h); else rcsVoipCtrl.holdVoIPCall(h);
  }));
  contents.append(callButton("mute", "Mute", call.handle, function (h) {
    if (call.muted) rcsVoipCtrl.unmuteVoIPCall(h); else rcsVoipCtrl.muteVoIPCall(h);
    call.muted = !call.muted;
    contents.find(".mute").toggleClass("pushed", call.muted);
  }));
  var shown = $("<span>", { "class": "duration" }).text(utils.formatTime(0));
  contents.append(shown);
  call.timer = window.setInterval(function () {
    call.duration += 1000;
    shown.text(utils.formatTime(call.duration));
  }, 1000);
}

function callEnded(call, entry, status) {
  var contents = entry.find(".voip_contents");
  contents.find(".end_call, .hold, .mute").remove();
  contents.find(".status").text(status);
  if (call.timer) window.clearInterval(call.timer);
  entry.attr("rel", relationDatabaseAttribute);
  entry.removeAttr("id");
  delete liveCalls[call.handle];
}

var callStates = {
  created: function (call, entry, contents) { contents.find(".status").text("Calling ..."); },
  ringing: function (call, entry, contents) { contents.find(".status").text("Ringing ..."); },
  connected: function (call, entry, contents) {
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
  rejected: function (call, entry) { callEnded(call, entry, "Call rejected by remote user"); },
  busy: function (call, entry) { callEnded(call, entry, "User busy"); },
  unreachable: function (call, entry) { callEnded(call, entry, "Remote user unreachable"); },
  cancelled: function (call, entry) { callEnded(call, entry, "Call cancelled by the remote user"); },
  ended: function (call, entry, contents, reason) {
    var text = !call.connected && !call.outgoing ? "Call missed" : (terminationTexts[reason] || "Call Ended");
    callEnded(call, entry, text);
  }
};

// What the program reports of a call before its entry is shown waits for it.
var earlyCallReports = {};

function callChanged(handle, what, value) {
  if (!callStates.hasOwnProperty(what)) return;
  var call = liveCalls[handle];
  if (!call) {
    (earlyCallReports[handle] = earlyCallReports[handle] || []).push([what, value]);
    return;
  }
  callStates[what](call, call.entry, call.entry.find(".voip_contents"), Number(value));
}

function listenToCalls() {
  if (listenToCalls.done || typeof rcsVoipCtrl === "undefined") return;
  rcsVoipCtrl.callChanged.connect(callChanged);
  listenToCalls.done = true;
}

function followCall(entry, shown) {
  listenToCalls();
  liveCalls[entry.handle] = { handle: entry.handle, outgoing: Number(entry.direction) === 1, entry: shown,
                              connected: false, onHold: false, muted: false, duration: 0 };
  var early = earlyCallReports[entry.handle] || [];
  delete earlyCallReports[entry.handle];
  for (var i = 0; i < early.length; ++i) callChanged(entry.handle, early[i][0], early[i][1]);
}
