import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import appclient

// The checkout sheet: confirms one purchase (money mode) or one redemption of reward points (points
// mode). It only shows what its owning page binds and turns each user action into a signal; the page
// does every store call. Its own state is the coupon text, kept across closing and reopening.
Drawer {
    id: drawer

    property bool pointsMode: false
    property bool couponEnabled: true
    property string planTitle: Translations.t("purchase")
    property string planSubtitle: ""
    property int selectedPaymentIndex: -1
    property bool previewLoading: false
    property bool actionInProgress: false
    property string errorMessage: ""
    property string currencySymbol: "¥"
    property real displayedOriginalPrice: 0
    property real displayedDiscount: 0
    property real displayedAmount: 0
    property bool hasBreakdownRows: false
    property real pointsBalance: 0
    property real pointsCost: 0
    property bool canSubmit: false
    // False while the amounts shown are not those the action would be charged at: no submit then.
    property bool figuresCurrent: true
    property bool interactiveEnabled: true
    // The payment methods are being asked for again after a failed load.
    property bool paymentMethodsRetrying: false
    // What could not be checked of the price (money mode): said with a retry in place of the figures, which
    // are no price of this choice. Empty while no check failed.
    property string priceFailure: ""
    property string actionText: Translations.t("purchase")
    property string processingText: Translations.t("processing")

    readonly property int rowRadius: Theme.menuItemRadius
    readonly property int rowHeight: 64
    readonly property int controlHeight: 44
    readonly property int sectionTitleSize: Theme.emphasisFontSize
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize

    // A running price preview also holds the submit back: the order must go out with the figures shown.
    readonly property bool submitEnabled: canSubmit && figuresCurrent && !actionInProgress && !previewLoading
    readonly property bool applyEnabled: canSubmit && !previewLoading && !actionInProgress

    signal paymentSelected(int index)
    signal couponApplyRequested(string coupon)
    signal errorClearRequested()
    signal submitRequested()
    signal paymentMethodsRetryRequested()
    signal priceRetryRequested()

    function resetCoupon() {
        couponField.resetting = true
        couponField.clear()
        couponField.resetting = false
    }

    function formatStoreNumber(value) {
        const number = Number(value) || 0
        if (Math.abs(number - Math.round(number)) < 0.001)
            return number.toFixed(0)
        return number.toFixed(2)
    }

    function pointsLabel(value) {
        return formatStoreNumber(value) + " " + Translations.t("points_unit")
    }

    function priceLabel(value) {
        return currencySymbol + (Number(value) || 0).toFixed(2)
    }

    function rowBackground(isActive, isHovered, isDown) {
        if (isActive)
            return Theme.activeBackgroundColor
        if (isDown || isHovered)
            return Theme.hoverBackgroundColor
        return "transparent"
    }

    function paymentMethodAt(index) {
        return index >= 0 ? store.getPaymentMethod(index) : ({})
    }

    function paymentKey(paymentMethod) {
        const method = paymentMethod || ({})
        const platform = String(method.platform || "").toLowerCase()
        const rawName = method.name
        const name = (typeof rawName === "string" ? rawName
                      : rawName === undefined ? "" : JSON.stringify(rawName)).toLowerCase()
        const has = function (text, words) {
            return words.some(function (word) { return text.indexOf(word) >= 0 })
        }
        if (has(platform, ["wechat", "wxpay", "weixin"]) || has(name, ["wechat", "wxpay", "weixin", "微信"]))
            return "wechat"
        if (has(platform, ["alipay"]) || has(name, ["alipay", "支付宝"]))
            return "alipay"
        return "default"
    }

    function paymentTitle(paymentMethod, index) {
        const chinese = Translations.isChineseLanguage()
        switch (paymentKey(paymentMethod)) {
        case "wechat":
            return chinese ? "微信支付" : "WeChat Pay"
        case "alipay":
            return chinese ? "支付宝" : "Alipay"
        default: {
            const name = store.paymentMethodName(index)
            return name ? String(name) : Translations.t("payment")
        }
        }
    }

    function paymentGlyph(paymentMethod) {
        const chinese = Translations.isChineseLanguage()
        switch (paymentKey(paymentMethod)) {
        case "wechat":
            return chinese ? "微" : "W"
        case "alipay":
            return chinese ? "支" : "A"
        default:
            return "¥"
        }
    }

    edge: Qt.BottomEdge
    modal: true
    focus: true
    // No drag margin: a swipe from the edge never opens the sheet, only dragging the open sheet moves it.
    dragMargin: 0
    interactive: interactiveEnabled
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? parent.width : 0
    height: parent ? Math.min(parent.height * 0.95, sheetColumn.implicitHeight + 150)
                   : sheetColumn.implicitHeight + 150
    padding: 0

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 22
            color: Theme.surfaceColor
        }
        // Square bottom corners: the sheet sits on the window's lower edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Math.min(parent.height, 22)
            color: Theme.surfaceColor
        }
    }

    ModalFocus { popup: drawer }

    // A drawer that may not be dragged ignores Escape in Qt 6.4: the sheet closes on it either way.
    contentItem: ColumnLayout {
        spacing: 14
        Keys.onEscapePressed: drawer.close()

        Rectangle {
            Layout.topMargin: 16
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 44
            implicitHeight: 5
            radius: 3
            color: Theme.dividerColor
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 2

            Text {
                objectName: "checkoutTitle"
                Layout.fillWidth: true
                text: drawer.planTitle
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: drawer.sectionTitleSize
                font.weight: Theme.emphasisFontWeight
                elide: Text.ElideRight
            }
            Text {
                objectName: "checkoutSubtitle"
                Layout.fillWidth: true
                text: drawer.planSubtitle
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: drawer.bodySize
                elide: Text.ElideRight
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: 1
            color: Theme.dividerColor
        }

        Flickable {
            id: sheetScroll
            objectName: "checkoutScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            clip: true
            contentWidth: width
            contentHeight: sheetColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}

            ColumnLayout {
                id: sheetColumn
                width: sheetScroll.width
                spacing: 14

                Text {
                    objectName: "paymentSectionTitle"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    visible: !drawer.pointsMode
                    text: Translations.t("payment")
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: drawer.sectionTitleSize
                    font.weight: Theme.emphasisFontWeight
                }

                // A plain column, not a layout: the rows follow the payment methods, which change at a
                // sign-out while the sheet is closed, and a Qt 6.4 layout outside the window keeps a
                // removed child until its next polish, then sizes the deleted row on the next resize.
                Column {
                    id: paymentColumn
                    Layout.fillWidth: true
                    visible: !drawer.pointsMode
                    spacing: 4

                    Repeater {
                        objectName: "paymentRows"
                        model: drawer.pointsMode ? 0 : store.paymentMethodCount

                        Button {
                            id: paymentRow
                            required property int index
                            readonly property var method: {
                                store.paymentMethodCount
                                return drawer.paymentMethodAt(index)
                            }
                            readonly property bool selected: index === drawer.selectedPaymentIndex

                            objectName: "paymentRow" + index
                            width: paymentColumn.width
                            implicitHeight: drawer.rowHeight
                            leftPadding: 12
                            rightPadding: 16
                            hoverEnabled: true
                            onClicked: drawer.paymentSelected(index)
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()

                            HoverHandler { cursorShape: Qt.PointingHandCursor }

                            background: Rectangle {
                                radius: drawer.rowRadius
                                color: drawer.rowBackground(paymentRow.selected, paymentRow.hovered, paymentRow.pressed)
                            }

                            contentItem: RowLayout {
                                spacing: 14

                                Item {
                                    Layout.alignment: Qt.AlignVCenter
                                    implicitWidth: 36
                                    implicitHeight: 36

                                    Image {
                                        id: methodImage
                                        objectName: "paymentIcon"
                                        anchors.fill: parent
                                        anchors.margins: 2
                                        // Decoded by the checked decoder, within the checkout's picture budget.
                                        // Asked for only while the sheet shows: closing it (as leaving the
                                        // store does) cancels the icons under way and those still queued.
                                        source: drawer.visible
                                                ? Pictures.address(paymentRow.method.icon_url || "", "checkout") : ""
                                        fillMode: Image.PreserveAspectFit
                                        // Kept at twice the shown size, however large the file.
                                        sourceSize.width: 64
                                        sourceSize.height: 64
                                        asynchronous: true
                                        cache: true
                                        visible: status === Image.Ready
                                    }
                                    Text {
                                        objectName: "paymentGlyph"
                                        anchors.centerIn: parent
                                        visible: !methodImage.visible
                                        text: drawer.paymentGlyph(paymentRow.method)
                                        textFormat: Text.PlainText
                                        font.pixelSize: 18
                                        font.weight: Theme.emphasisFontWeight
                                        color: paymentRow.selected ? Theme.accentColor : Theme.mutedTextColor
                                    }
                                }

                                Text {
                                    objectName: "paymentTitle"
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignVCenter
                                    text: drawer.paymentTitle(paymentRow.method, paymentRow.index)
                                    textFormat: Text.PlainText
                                    font.pixelSize: drawer.bodySize
                                    font.weight: paymentRow.selected ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                                    color: paymentRow.selected ? Theme.accentColor : Theme.textColor
                                    elide: Text.ElideRight
                                }

                                AppIcon {
                                    objectName: "paymentCheck"
                                    Layout.alignment: Qt.AlignVCenter
                                    visible: paymentRow.selected
                                    implicitWidth: 18
                                    implicitHeight: 18
                                    source: "qrc:/icons/check.svg"
                                    tint: Theme.accentColor
                                }
                            }

                            // Inside: the rows span the sheet's clipped content.
                            FocusRing { cornerRadius: drawer.rowRadius; gap: -2 }
                        }
                    }
                }

                // No method is known because their load failed: said so, with a retry, not an empty list.
                LoadFailure {
                    objectName: "paymentMethodsFailure"
                    Layout.fillWidth: true
                    visible: !drawer.pointsMode && store.paymentMethodsFailed && !store.hasPaymentMethods
                    text: Translations.t("payment_methods_load_failed")
                    busy: drawer.paymentMethodsRetrying
                    onRetryRequested: drawer.paymentMethodsRetryRequested()
                }

                CutNote {
                    objectName: "paymentMethodsCutNote"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: !drawer.pointsMode && store.paymentMethodsCut
                    text: Translations.t("payment_methods_cut").arg(store.paymentMethodCount)
                }

                Rectangle {
                    Layout.fillWidth: true
                    visible: !drawer.pointsMode
                    implicitHeight: 1
                    color: Theme.dividerColor
                }

                Text {
                    objectName: "checkoutError"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: drawer.errorMessage !== ""
                    text: drawer.errorMessage
                    textFormat: Text.PlainText
                    color: Theme.dangerColor
                    font.pixelSize: drawer.metaSize
                    wrapMode: Text.WordWrap
                }

                RowLayout {
                    objectName: "couponRow"
                    Layout.fillWidth: true
                    visible: !drawer.pointsMode && drawer.couponEnabled
                    spacing: 10

                    TextField {
                        id: couponField
                        objectName: "couponField"
                        // Set while resetCoupon() empties the field, which is no change by the user.
                        property bool resetting: false

                        Layout.fillWidth: true
                        implicitHeight: drawer.controlHeight
                        leftPadding: 14
                        rightPadding: 14
                        verticalAlignment: TextInput.AlignVCenter
                        placeholderText: Translations.t("enter_coupon")
                        placeholderTextColor: Theme.mutedTextColor
                        color: Theme.textColor
                        selectionColor: Theme.accentColor
                        selectedTextColor: Theme.darkMode ? "#0b1322" : "white"
                        font.pixelSize: drawer.bodySize
                        selectByMouse: true
                        onTextChanged: {
                            if (!resetting)
                                drawer.errorClearRequested()
                        }
                        onAccepted: {
                            if (applyButton.enabled)
                                applyButton.clicked()
                        }

                        background: Rectangle {
                            radius: drawer.rowRadius
                            color: couponField.activeFocus ? Theme.activeBackgroundColor : Theme.hoverBackgroundColor
                            Behavior on color { ColorAnimation { duration: 120 } }
                        }

                        FocusRing { cornerRadius: drawer.rowRadius }
                    }

                    Button {
                        id: applyButton
                        objectName: "applyCouponButton"
                        implicitWidth: 110
                        implicitHeight: drawer.controlHeight
                        leftPadding: 4
                        rightPadding: 4
                        enabled: drawer.applyEnabled
                        hoverEnabled: enabled
                        text: Translations.t("apply_coupon")
                        onClicked: drawer.couponApplyRequested(couponField.text.trim())
                        Keys.onReturnPressed: if (enabled) clicked()
                        Keys.onEnterPressed: if (enabled) clicked()

                        HoverHandler {
                            cursorShape: applyButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        }

                        background: Rectangle {
                            radius: drawer.rowRadius
                            color: applyButton.enabled
                                   ? drawer.rowBackground(false, applyButton.hovered, applyButton.pressed)
                                   : "transparent"
                        }

                        contentItem: Text {
                            text: applyButton.text
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: drawer.bodySize
                            font.weight: Theme.emphasisFontWeight
                            color: applyButton.enabled ? Theme.accentColor : Theme.subtleTextColor
                            // The button keeps its width: a longer translation shrinks to fit.
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 11
                        }

                        FocusRing { cornerRadius: drawer.rowRadius; gap: -2 }
                    }
                }

                ColumnLayout {
                    objectName: "pointsBlock"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: drawer.pointsMode
                    spacing: 6

                    Text {
                        Layout.fillWidth: true
                        text: Translations.t("reward_points")
                        textFormat: Text.PlainText
                        color: Theme.textColor
                        font.pixelSize: drawer.sectionTitleSize
                        font.weight: Theme.emphasisFontWeight
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: Translations.t("points_balance")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: drawer.metaSize
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "pointsBalanceText"
                            text: drawer.pointsLabel(drawer.pointsBalance)
                            textFormat: Text.PlainText
                            color: Theme.textColor
                            font.pixelSize: drawer.metaSize
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: Translations.t("points_required")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: drawer.metaSize
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "pointsCostText"
                            text: "-" + drawer.pointsLabel(drawer.pointsCost)
                            textFormat: Text.PlainText
                            color: Theme.successColor
                            font.pixelSize: drawer.metaSize
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        implicitHeight: 1
                        color: Theme.hairlineColor
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            text: Translations.t("points_remaining")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: drawer.bodySize
                            elide: Text.ElideRight
                        }
                        BusyIndicator {
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: 18
                            implicitHeight: 18
                            visible: drawer.previewLoading
                            running: drawer.previewLoading
                        }
                        Text {
                            objectName: "pointsRemainingText"
                            Layout.alignment: Qt.AlignVCenter
                            text: drawer.pointsLabel(Math.max(0, drawer.pointsBalance - drawer.pointsCost))
                            textFormat: Text.PlainText
                            color: Theme.textColor
                            font.pixelSize: drawer.sectionTitleSize
                            font.weight: Theme.strongFontWeight
                        }
                    }
                }

                // The price check failed: no figure stands for the price, the check can be asked again.
                LoadFailure {
                    objectName: "priceCheckFailure"
                    Layout.fillWidth: true
                    visible: !drawer.pointsMode && drawer.priceFailure !== ""
                    text: drawer.priceFailure
                    busy: drawer.previewLoading
                    onRetryRequested: drawer.priceRetryRequested()
                }

                ColumnLayout {
                    objectName: "moneyBreakdown"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: !drawer.pointsMode && drawer.priceFailure === ""
                    spacing: 4

                    RowLayout {
                        objectName: "subtotalRow"
                        Layout.fillWidth: true
                        visible: drawer.hasBreakdownRows
                        Text {
                            Layout.fillWidth: true
                            text: Translations.t("checkout_subtotal")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: drawer.metaSize
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "subtotalText"
                            text: drawer.priceLabel(drawer.displayedOriginalPrice)
                            textFormat: Text.PlainText
                            color: Theme.textColor
                            font.pixelSize: drawer.metaSize
                        }
                    }
                    RowLayout {
                        objectName: "discountRow"
                        Layout.fillWidth: true
                        visible: Math.round(drawer.displayedDiscount * 100) > 0
                        Text {
                            Layout.fillWidth: true
                            text: Translations.t("checkout_coupon_discount")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: drawer.metaSize
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "discountText"
                            text: "-" + drawer.priceLabel(drawer.displayedDiscount)
                            textFormat: Text.PlainText
                            color: Theme.successColor
                            font.pixelSize: drawer.metaSize
                        }
                    }
                    Rectangle {
                        objectName: "breakdownRule"
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        visible: drawer.hasBreakdownRows
                        implicitHeight: 1
                        color: Theme.hairlineColor
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            text: Translations.t("total")
                            textFormat: Text.PlainText
                            color: Theme.mutedTextColor
                            font.pixelSize: drawer.bodySize
                            elide: Text.ElideRight
                        }
                        BusyIndicator {
                            objectName: "totalBusy"
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: 18
                            implicitHeight: 18
                            visible: drawer.previewLoading
                            running: drawer.previewLoading
                        }
                        Text {
                            objectName: "totalText"
                            Layout.alignment: Qt.AlignVCenter
                            text: drawer.priceLabel(drawer.displayedAmount)
                            textFormat: Text.PlainText
                            color: drawer.hasBreakdownRows ? Theme.successColor : Theme.textColor
                            font.pixelSize: drawer.sectionTitleSize
                            font.weight: Theme.strongFontWeight
                        }
                    }
                }

                Button {
                    id: submitButton
                    objectName: "checkoutSubmitButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    implicitHeight: 48
                    enabled: drawer.submitEnabled
                    hoverEnabled: enabled
                    text: drawer.actionInProgress ? drawer.processingText : drawer.actionText
                    onClicked: drawer.submitRequested()
                    Keys.onReturnPressed: if (enabled) clicked()
                    Keys.onEnterPressed: if (enabled) clicked()

                    HoverHandler {
                        cursorShape: submitButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }

                    background: Rectangle {
                        radius: drawer.rowRadius
                        color: !submitButton.enabled ? Theme.hoverBackgroundColor
                             : (submitButton.pressed || submitButton.hovered) ? Theme.accentStrongColor
                             : Theme.accentColor
                        Behavior on color { ColorAnimation { duration: 120 } }
                    }

                    contentItem: Text {
                        objectName: "checkoutSubmitLabel"
                        text: submitButton.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: drawer.sectionTitleSize
                        font.weight: Theme.emphasisFontWeight
                        color: !submitButton.enabled ? Theme.subtleTextColor
                             : Theme.darkMode ? "#0b1322" : "white"
                        elide: Text.ElideRight
                    }

                    FocusRing { cornerRadius: drawer.rowRadius }
                }
            }
        }
    }
}
