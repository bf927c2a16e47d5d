// The window's tests: one Qt Test class, whose functions run in the order declared here,
// in files by what they test: the window itself (tst_janela.cpp), its message boxes and
// what an import reports in them (tst_caixas.cpp), its file dialogs
// (tst_dialogos_arquivo.cpp), and whole imports on demo data (tst_importacoes.cpp).
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

class TstJanela : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void arvoreDeControles_data();
  void arvoreDeControles();
  void ordemDoTab();
  void janelaFonteIcone();
  void padroes();
  void botaoComoGravado();
  void descricaoInvalida_data();
  void descricaoInvalida();
  void saidaDoDiretorio_data();
  void saidaDoDiretorio();
  void navegadorDePastas_data();
  void navegadorDePastas();
  void dialogoDeArquivo();
  void tecladoNoBotaoImportar();
  void caixaDeInformacao();
  void iconeDoPrograma();
  void testesFalhando_data();
  void testesFalhando();
  void conexaoFalhando();
  void progresso_data();
  void progresso();
  void linhaDeStatus();
  void contagensNasCaixas();
  void dialogosDeArquivoEmPortugues();
  void nadaGuardadoEntreExecucoes();
  void linhaDeStatusNaoCobreNada_data();
  void linhaDeStatusNaoCobreNada();
  void listaDasLinhasNaoAplicadas_data();
  void listaDasLinhasNaoAplicadas();
  void relatorioDaJanela_data();
  void relatorioDaJanela();
  void relatorioNaPastaDaVezAnterior();
#ifdef JANELA_COM_DEMO
  void semEntradaDurante();
  void importacaoCompleta();
  void importacaoInterrompida();
  void desfazerPelaCaixaDoResultado();
  void desfazerComRegistroTravado();
  void pedidoDeTerminoDurante();
  void entradaDuranteATransferencia();
  void relatorioDaCaixaDeConclusao();
  void fecharDuranteAImportacao_data();
  void fecharDuranteAImportacao();
  void pedidoDeTerminoComACaixaAberta();
#endif
#ifdef JANELA_SERVIDOR_FIREBIRD
  void importacaoDoServidorComADllDigitada();
#endif

 private:
  QString zevo_;        // a ZEVO directory with CLIENTES.dbf
  QString banco_;       // a Firebird database file
  QString documentos_;  // the user's documents folder, as the test's desktop names it
  QTemporaryDir tmp_;
};
