/*
 * Reads a check box's state, sets the caption for it and answers the paired value.
 */
#include "testapp/clsBlnProp.h"

#include "testapp/Forms.h"

#include <QCheckBox>

int32_t clsBlnProp::SetCaption(QCheckBox* chkInput) const
{
    if (Forms::Value(chkInput) != 0) {
        chkInput->setText(m_trueName);
        return m_trueValue;
    }
    chkInput->setText(m_falseName);
    return m_falseValue;
}
