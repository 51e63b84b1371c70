class Refused : public QWidget {
    QMessageBox* confirmation_ = nullptr;
};
