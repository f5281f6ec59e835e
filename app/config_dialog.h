// CConfigDialog: the device settings dialog of template 141. It edits a copy
// of the device's ParamPage: the radar bands (one check box per band, built at
// every showing from the page's layout), the frequency display, the speed
// unit, the time zone and the day-brightness hours. OK stores the controls
// that are visible into the page and leaves every other bit as it was; Cancel
// and the close box leave the page untouched. The dialog never writes to the
// device (the settings command does) and never shows or changes the
// ExtSetting or any password: it only carries the pointers it is given.
//
// Every control carries its template id as its objectName and as the
// property "kvId". User-interface thread only.
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QRect>

#include <cstdint>

#include "common_z85/kv_protocol.h"
#include "common_z85/settings_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class CConfigDialog : public QDialog {
    Q_OBJECT

public:
    explicit CConfigDialog(QWidget* parent = nullptr);

    // Fills the members and runs the dialog modally on `page` (256 bytes of a
    // ParamPage of layout paramVersion, 1 to 5), which only OK changes.
    // `clientPage`, `extension` and `mainSetting` are borrowed for the run;
    // the caption shows the board and program version of `mainSetting`.
    // Returns QDialog::Accepted (1) for OK, else QDialog::Rejected (0); also
    // 0 at once, with nothing shown, when the page cannot be shown
    // (SettingsModel_decode refuses it).
    int Setup(const char* title, uint32_t bootVersion, int32_t paramVersion,
              const ClientPage* clientPage, const ExtSetting* extension,
              const MainSetting* mainSetting, ParamPage* page);

    // The control with this template or band id (band i: 100 + i), or null.
    QWidget* Control(int id) const;
    // The band check boxes of the current showing, in band order.
    const QList<QCheckBox*>& BandBoxes() const { return m_bandBoxes; }

public slots:
    // OK: checks the entries, stores the visible controls into the page and
    // ends the dialog; an entry that cannot be stored keeps it open with a
    // message box.
    void accept() override;

private:
    bool OnInitDialog();
    void InitLayout();
    void CreateBandBoxes();
    void ReleaseBandBoxes();
    // Reads an hour edit: true with `*hour` set, or false after telling the
    // user (the edit then has the focus).
    bool ReadHour(QLineEdit* edit, int32_t low, int32_t high, int32_t* hour);
    void RefuseEntry(QWidget* control, const QString& text);
    void LinkLabels();
    void NameFieldsByLabels();

    // Members set by Setup.
    QString m_title;
    uint32_t m_bootVersion = 0;
    int32_t m_paramVersion = 0;
    ParamPage* m_page = nullptr;
    const ClientPage* m_clientPage = nullptr;
    const MainSetting* m_mainSetting = nullptr;
    const ExtSetting* m_extension = nullptr;
    SettingsModel m_model = {};

    // Controls of the template.
    QCheckBox* m_twelveHour = nullptr;
    QCheckBox* m_showFrequency = nullptr;
    QCheckBox* m_miles = nullptr;
    QComboBox* m_timeZone = nullptr;
    QLineEdit* m_brightStart = nullptr;
    QLineEdit* m_brightEnd = nullptr;
    QRect m_column[2]; // the rectangles of templates 1013 and 1014, pixels
    QList<QCheckBox*> m_bandBoxes;
    QList<QPair<QLabel*, QWidget*>> m_labelled; // each label and the field it names
};
