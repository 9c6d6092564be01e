// The UI kit lives in this folder; this unit keeps the library non-empty until it lands.
namespace ombrevo_ui_detail {
int placeholder() { return 0; }
}
