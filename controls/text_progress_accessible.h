// The text progress bar (CTextProgressCtrl) as a screen reader sees it: a
// progress bar whose value is its position within its range, whose name is
// its accessible name (the window names it), and whose description is the
// text it shows: its status text, or the percentage.
//
// The bar announces its changes itself (CTextProgressCtrl): a value change
// for every whole percent, a description change whenever its text changes
// in more than its numbers, or its numbers after a whole percent.
#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

class CTextProgressCtrl;

class CTextProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit CTextProgressAccessible(CTextProgressCtrl* bar);

    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleValueInterface: the position and the range; read only.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    CTextProgressCtrl* Bar() const;
};

// Lets Qt's accessibility use CTextProgressAccessible for every
// CTextProgressCtrl. Once or more, UI thread.
void InstallTextProgressAccessibility();
