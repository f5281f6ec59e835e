/*
 * Gives Qt's accessibility a progress-bar view of CTextProgressCtrl. Once the factory is
 * installed, Qt can ask it for an interface to a bar. That interface keeps no copy of the bar's
 * state: position, range and shown text are read from the widget at each query.
 */
#include "controls/text_progress_accessible.h"

#include <mutex>

#include "controls/text_progress_ctrl.h"

namespace {

QAccessibleInterface* TextProgressFactory(const QString& className, QObject* object) {
    // Qt also asks with the names of base classes, so a class derived from the bar is matched too.
    if (className == QLatin1String("CTextProgressCtrl")) {
        if (auto* bar = qobject_cast<CTextProgressCtrl*>(object)) {
            return new CTextProgressAccessible(bar);
        }
    }
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

CTextProgressAccessible::CTextProgressAccessible(CTextProgressCtrl* bar)
    : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

CTextProgressCtrl* CTextProgressAccessible::Bar() const {
    // The cast holds because the constructor accepts nothing but a CTextProgressCtrl.
    return static_cast<CTextProgressCtrl*>(widget());
}

QString CTextProgressAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Description:
        return Bar()->accessibleDescription().isEmpty() ? Bar()->DisplayText()
                                                        : Bar()->accessibleDescription();
    case QAccessible::Value:
        return Bar()->DisplayText();
    default:
        return QAccessibleWidget::text(t);
    }
}

void* CTextProgressAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::ValueInterface) {
        // The cast must come before the conversion to void*: the value interface is the second
        // base, so its address differs from this object's.
        return static_cast<QAccessibleValueInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(t);
}

QVariant CTextProgressAccessible::currentValue() const { return Bar()->GetPos(); }

void CTextProgressAccessible::setCurrentValue(const QVariant&) {
    // The bar shows progress; nobody sets it from outside.
}

QVariant CTextProgressAccessible::maximumValue() const {
    int32_t lower = 0;
    int32_t upper = 0;
    Bar()->GetRange(lower, upper);
    return upper;
}

QVariant CTextProgressAccessible::minimumValue() const {
    int32_t lower = 0;
    int32_t upper = 0;
    Bar()->GetRange(lower, upper);
    return lower;
}

QVariant CTextProgressAccessible::minimumStepSize() const { return 0; }

void InstallTextProgressAccessibility() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(TextProgressFactory); });
}
