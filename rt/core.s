# Kivo runtime: start-up and core routines.
