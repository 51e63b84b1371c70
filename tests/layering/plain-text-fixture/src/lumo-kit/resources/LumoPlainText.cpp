// The helper itself may set tooltips and texts.
void setPlainToolTip(QWidget& widget, const QString& text) { widget.setToolTip(plainToolTipText(text)); }
void setPlainMessage(QMessageBox& box, const QString& text, const QString& informative) {
    box.setText(text);
    box.setInformativeText(informative);
}
