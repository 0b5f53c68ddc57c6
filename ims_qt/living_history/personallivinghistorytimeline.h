// The history tab's timeline: all contacts' history, each stored entry
// naming its contact (the name, else the URI).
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
