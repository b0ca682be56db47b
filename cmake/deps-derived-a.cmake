# Derived channels: Eigen (its FFT module serves the spectral helpers).
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
target_link_libraries(velkor_core PUBLIC Eigen3::Eigen)
