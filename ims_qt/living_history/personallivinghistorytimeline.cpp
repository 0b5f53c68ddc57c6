/*
 * Turns one stored entry into a page call that also names its party. The base class supplies the
 * common facts, the item's contact supplies name and picture, and the entry's type then picks the
 * page function.
 */
#include "personallivinghistorytimeline.h"

#include "bare_sip_uri.h"
#include "historyitems.h"
#include "pagetext.h"

QString PersonalLivingHistoryTimeline::historyScript(LivingHistoryWidget* widget) {
  const StoredEntry e = storedEntry(widget);
  const RCSCtrlContactInfo contact = widget->item().contact();
  const QString who = QString::fromStdString(
      SipPartyNamed(contact.userName.toStdString(), contact.userId.toStdString()));
  // The page shows a photo the application draws for it: it loads
  // nothing but its own resources.
  const int photo = contact.imagePath.isEmpty() ? 0 : 1;
  // Filed under the stored entry's id, which the call and transfer scripts below carry as their
  // first argument.
  if (photo != 0) utils().recordPicture(e.id, contact.imagePath);
  switch (e.type) {
    case HistoryVoiceCall:
      // A call's script takes the image path itself, where the other kinds take the 0 or 1 in
      // photo.
      return PageScript(PageCall("addHistoryVoIPWidgetWithContact")
                            .number(e.id)
                            .object(PageWhen(e.when))
                            .number(e.amount)
                            .number(e.state)
                            .text(Utf16(who))
                            .number(e.outgoing)
                            .text(Utf16(contact.imagePath))
                            .text(Utf16(e.suffix)));
    case HistoryImageShare:
    case HistoryFileTransfer:
      return PageScript(PageCall(e.type == HistoryImageShare
                                     ? "addHistoryImageShareWidgetWithContact"
                                     : "addHistoryFileTransferWidgetWithContact")
                            .number(e.id)
                            .object(PageWhen(e.when))
                            .text(Utf16(e.text))
                            .number(e.amount)
                            .number(e.state)
                            .text(Utf16(who))
                            .number(e.outgoing)
                            .number(photo));
    // Both names go in with one arg() call, so a "%2" in the user's own name is not replaced. With
    // the names "Me" and "Bob", an outgoing line is headed "Me to Bob" when untranslated, an
    // incoming one "Bob".
    case HistoryChat:
      // Across conversations a line of ours names whom it went to.
      return chatLineScript(e, e.outgoing ? tr("%1 to %2").arg(ownName(), who) : who, photo);
    default:
      return QString();
  }
}
