// One input of a camera: its name, whether it is a tuner, and the image
// levels and switches kept for it.
#ifndef VIDEOCAPTURE_CAPTUREINPUT_H
#define VIDEOCAPTURE_CAPTUREINPUT_H

#include <QString>
#include <array>

namespace VideoCapture {

class CaptureInput {
 public:
  enum Level { Brightness, Contrast, Saturation, Whiteness, Hue, LevelCount };
  enum Switch { AutoBrightnessContrast, AutoColorCorrection, ImageAsMirror, SwitchCount };

  explicit CaptureInput(const QString& name = QString(), int hasTuner = 0);

  QString name() const { return m_name; }
  int hasTuner() const { return m_hasTuner; }
  // Levels lie in [0, 1]: a setter clamps and answers what it stored.
  float level(Level which) const { return m_levels[which]; }
  float setLevel(Level which, float value);
  bool isOn(Switch which) const { return m_switches[which]; }
  bool setSwitch(Switch which, bool on);

 private:
  QString m_name;
  int m_hasTuner;
  std::array<float, LevelCount> m_levels;
  std::array<bool, SwitchCount> m_switches;
};

}  // namespace VideoCapture

#endif
