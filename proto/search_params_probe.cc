// Intentionally empty: the library exists for the schemas it links whole,
// which register themselves when it is loaded.
