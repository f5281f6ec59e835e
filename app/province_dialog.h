// The province dialog: when a package does not fit, the user ticks provinces
// on a map of China. One check box per province (id 2000 + province index,
// its text the name and the size of its data in kilobytes), a red line with
// the capacity and the ticked total, "清空" and "确定". A tick that would
// pass the capacity is refused, OK needs at least one province; the rules are
// ProvinceChoice's (app/province_choice.h).
//
// UI thread only: create, run and destroy the dialog on the thread of the
// QApplication. A worker thread that needs a choice (UpdateHost::
// SelectProvinces) hands the call to the UI thread (a blocking queued call)
// and keeps the package unchanged until the call returns.
#pragma once

#include <QDialog>
#include <QFont>
#include <array>
#include <cstdint>
#include <optional>

#include "package/province_table.h"
#include "package/update_package.h"
#include "session/province_choice.h"

class QCheckBox;
class QLabel;
class QPaintEvent;
class QPushButton;
struct QV_Ximage;

// Selection flags in kProvinceTable order: 1 chosen, 0 not.
using ProvinceFlags = std::array<int32_t, PROVINCE_COUNT>;

class CDialogProvince : public QDialog {
    Q_OBJECT

public:
    enum : int { IDOK = 1, IDCANCEL = 2 };

    explicit CDialogProvince(QWidget* parent = nullptr);
    ~CDialogProvince() override;

    // The whole choice in one call: sets m_package (borrowed, only read while
    // the call runs; null counts as a package without province entries) and
    // m_capacity (bytes left for province data), runs the dialog and returns
    // the 34 flags after an accepted OK, nothing when the dialog was closed
    // by the close box, Esc or reject() (which a caller may use to end an
    // open choice, for example when the program closes). A call while the
    // dialog is already showing returns nothing at once.
    std::optional<ProvinceFlags> ChooseProvinces(const UpdatePackage* package, uint32_t capacity);

    // One showing with the current m_package and m_capacity: IDOK after an
    // accepted OK (m_selected and m_confirmed then hold the choice), IDCANCEL
    // otherwise.
    int DoModal();
    // Every showing starts with OnInitDialog: all boxes unticked, sizes and
    // the capacity line written afresh. Rejected at once while showing.
    int exec() override;

    // The picture bytes decoded at each showing (borrowed; they must outlive
    // the dialog). The built-in map unless a caller sets others.
    void SetMapPicture(const uint8_t* data, uint32_t size);

    // Outputs of the last accepted OK, kept until the next OK.
    int32_t m_selected[PROVINCE_COUNT] = {};
    int32_t m_confirmed = 0;
    // Inputs, set before every showing.
    const UpdatePackage* m_package = nullptr;
    uint32_t m_capacity = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void CreateControls();
    bool OnInitDialog();
    void OnPaint();
    void OnCtlColor(QWidget* control);
    void OnProvinceClicked(int32_t province);
    void OnClear();
    void OnOK();
    void OnNationalPackClicked();
    void UpdateCapacityText();
    void UntickAll();
    void ShowMessage(const char* gbkText);
    void PlaceBoxes();
    // Puts `box` with its text on the left of its tick square, the square at
    // `tick`, the text starting at `leftLimit` or later (a smaller font when
    // needed). False, and the box as it was, when it does not fit.
    bool PlaceOnTheLeft(QCheckBox* box, const QRect& tick, int leftLimit);
    void FitWidth(QWidget* control, int templateWidth);
    void ReleaseMap();

    ProvinceChoice m_choice;
    QV_Ximage* m_mapImage = nullptr; // owned; null when the picture did not decode
    QFont m_labelFont;
    const uint8_t* m_mapData;
    uint32_t m_mapSize;

    QPushButton* m_okButton = nullptr;
    QLabel* m_capacityLabel = nullptr;
    QLabel* m_adviceLabel = nullptr;
    QCheckBox* m_nationalPack = nullptr;
    QPushButton* m_clearButton = nullptr;
    std::array<QCheckBox*, PROVINCE_COUNT> m_boxes{};
};
