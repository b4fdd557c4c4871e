#include "common/reasons.h"

#include <cerrno>

namespace {

struct Reason {
  int error;
  const char *text;
};

constexpr Reason kReasons[] = {
    {ENOENT, "fichier introuvable"},
    {EACCES, "permission refusee"},
    {EPERM, "operation non permise"},
    {EISDIR, "c'est un repertoire"},
    {EINVAL, "pas un fichier ordinaire"},
    {ENOTDIR, "un element du chemin n'est pas un repertoire"},
    {ELOOP, "trop de liens symboliques"},
    {ENAMETOOLONG, "nom trop long"},
    {ESTALE, "modifie par un autre programme pendant le formatage"},
    {ENOMEM, "memoire insuffisante"},
    {EFBIG, "taille de fichier au-dela de la limite"},
    {ENOSPC, "plus de place sur le disque"},
    {EDQUOT, "quota de disque depasse"},
    {EROFS, "systeme de fichiers en lecture seule"},
    {ETXTBSY, "fichier en cours d'execution"},
    {EIO, "erreur d'entree-sortie"},
    {EAGAIN, "ressource temporairement indisponible"},
    {EPIPE, "tube ferme par le programme qui le lisait"},
    {EBADF, "descripteur de fichier ferme ou invalide"},
    {EMFILE, "trop de fichiers ouverts par le programme"},
    {ENFILE, "trop de fichiers ouverts sur le systeme"},
};

}  // namespace

std::string reason_of(int error) {
  for (const Reason &r : kReasons)
    if (r.error == error) return r.text;
  return "erreur systeme " + std::to_string(error);
}
