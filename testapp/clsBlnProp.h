// The two captions and two values of a check box that stands for an on/off property.
#pragma once

#include <QString>

#include <cstdint>

class QCheckBox;

class clsBlnProp
{
  public:
    void TrueName(const QString& vNewValue) { m_trueName = vNewValue; }
    void FalseName(const QString& vNewValue) { m_falseName = vNewValue; }
    void TrueValue(int32_t vNewValue) { m_trueValue = vNewValue; }
    void FalseValue(int32_t vNewValue) { m_falseValue = vNewValue; }

    // A box that is ticked or grey gets TrueName and answers TrueValue; a clear one FalseName and
    // FalseValue.
    int32_t SetCaption(QCheckBox* chkInput) const;

  private:
    QString m_trueName;
    QString m_falseName;
    int32_t m_trueValue = 0;
    int32_t m_falseValue = 0;
};
