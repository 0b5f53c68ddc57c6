// The history tab's timeline: all contacts' history, each stored entry
// naming its party by name with the address beside (the address alone
// for a party without a name).
#ifndef OSTREL_PERSONALLIVINGHISTORYTIMELINE_H
#define OSTREL_PERSONALLIVINGHISTORYTIMELINE_H

#include "enhancedlivinghistorytimeline.h"

class PersonalLivingHistoryTimeline : public EnhancedLivingHistoryTimeline {
  Q_OBJECT
 public:
  explicit PersonalLivingHistoryTimeline(QWidget* parent = nullptr)
      : EnhancedLivingHistoryTimeline(parent) {}

 protected:
  QString historyScript(LivingHistoryWidget* widget) override;
};

#endif
