/*
 * Starts the levels at mid-range and the switches off, and clamps a level before storing it.
 */
#include "captureinput.h"

namespace VideoCapture {

CaptureInput::CaptureInput(const QString& name, int hasTuner) : m_name(name), m_hasTuner(hasTuner) {
  m_levels.fill(0.5f);
  m_switches.fill(false);
}

float CaptureInput::setLevel(Level which, float value) {
  // 1.5 is stored as 1 and -0.2 as 0.
  m_levels[which] = value > 1.0f ? 1.0f : (value < 0.0f ? 0.0f : value);
  return m_levels[which];
}

bool CaptureInput::setSwitch(Switch which, bool on) {
  m_switches[which] = on;
  return on;
}

}  // namespace VideoCapture
