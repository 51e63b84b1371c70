bool ask(QWidget* parent, const QString& name) {
    QMessageBox box(parent);
    box.setText(name);
    QMessageBox::question(parent, name, name);
    auto* made = new QMessageBox(QMessageBox::Warning, name, name, QMessageBox::NoButton, parent);
    made->setInformativeText(name);
    return true;
}
