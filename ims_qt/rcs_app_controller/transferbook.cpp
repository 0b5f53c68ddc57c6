#include "transferbook.h"

#include <QFile>
#include <QMimeDatabase>

#include "downloadfolder.h"
#include "offer_names.h"
#include "rcsctrlvoip.h"

namespace {

// The core's texts are 8-bit; names and paths are UTF-8 on this system.
QString Text(const char* psz) { return QString::fromUtf8(psz != nullptr ? psz : ""); }

// The core's store path when it names one; otherwise where the download
// folder takes the offered name, never outside it.
QString LandingPath(const T_Ims_FileOffer& offer) {
  if (offer.pFilePath != nullptr && offer.pFilePath[0] != '\0') return Text(offer.pFilePath);
  const std::string folder = DownloadFolder::path().toStdString();
  return QString::fromStdString(OfferSafePath(folder, offer.pFileName != nullptr ? offer.pFileName : ""));
}

}  // namespace

bool TransferOfferRead(const T_Ims_FileOffer* pOffer, const char* pszRemote, TransferOffer* pOut) {
  if (pOffer == nullptr) return false;
  pOut->filePath = LandingPath(*pOffer);
  pOut->size = pOffer->uiFileSize;
  pOut->name = Text(pOffer->pFileName);
  pOut->from = Text(pszRemote);
  pOut->remoteUri = RcsCtrlVoip::trimUri(pOut->from);
  return true;
}

// The type by the file's name and content ("application/pdf" for a PDF),
// never guessed from the extension alone.
TransferFile::TransferFile(const QFileInfo& info)
    : path(info.absoluteFilePath()),
      pathBytes(QFile::encodeName(path)),
      contentType(QMimeDatabase().mimeTypeForFile(info).name().toUtf8()),
      size(info.size()) {}

T_Ims_FileDescription TransferFile::desc() const {
  return {pathBytes.constData(), static_cast<T_Qor_UInt64>(size), contentType.constData(), nullptr};
}

void TransferBook::end(quint32 hService) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_ended.insert(hService);
}

bool TransferBook::hasEnded(quint32 hService) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ended.contains(hService);
}
