/*
 * The operations answer a fixed failure and leave the caller's handle unwritten; the single
 * controller is created on first use and kept until exit.
 */
#include "rcsctrlvideoshare.h"

#include "qor_types.h"

RCSCtrlVideoShare* RCSCtrlVideoShare::instance() {
  static RCSCtrlVideoShare* controller = new RCSCtrlVideoShare;
  return controller;
}

int RCSCtrlVideoShare::checkVideoShareAvailability() { return e_Qor_Status_UnknownFailure; }

int RCSCtrlVideoShare::requestVideoShare(const QString&, quint32*) {
  return e_Qor_Status_UnknownFailure;
}

int RCSCtrlVideoShare::startVideoShare(quint32*) { return e_Qor_Status_UnknownFailure; }
