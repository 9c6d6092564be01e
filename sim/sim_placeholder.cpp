// The simulated bus lives in this folder; this unit keeps the library non-empty until it lands.
namespace ombrevo_sim_detail {
int placeholder() { return 0; }
}
